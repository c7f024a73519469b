// The error types of every read of the machine: what() is the system's own
// description of what failed, or a sentence saying what to do about it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kolvari {

struct PlatformError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a failed operation on a file, a folder or a share ran into, where the
// system's error says so; Other for everything else.
enum class Fault { Other, Missing, AccessDenied, Unreachable, Full };

// A Windows error code (GetLastError) or a C runtime's errno value, as a fault.
Fault fault_of_win32(std::uint32_t code);
Fault fault_of_errno(int err);

// A failure whose system error tells what it ran into: what() is as any
// PlatformError's ("CreateFileW '\\srv\scans\x.tmp': Access is denied."),
// system_words() the system's own text alone ("Access is denied."), so that a
// sentence can say what happened first and give the system's words after.
class SystemError : public PlatformError {
public:
    SystemError(const std::string& what, Fault fault, std::string system_words)
        : PlatformError(what), fault_(fault), system_words_(std::move(system_words)) {}
    Fault fault() const noexcept { return fault_; }
    const std::string& system_words() const noexcept { return system_words_; }

private:
    Fault fault_;
    std::string system_words_;
};

// Throws a SystemError when `fault` is one, else a PlatformError, of `what`.
[[noreturn]] void throw_system_error(const std::string& what, Fault fault, const std::string& words);

// In a catch block: the description of the exception being handled, whatever its type.
inline std::string current_error() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// A failure the technician can act on: what() is a plain sentence saying what
// happened and what to do about it; system_text() is the system's own
// description, for the diagnostic log.
class ActionableError : public PlatformError {
public:
    ActionableError(const std::string& sentence, std::string system_text)
        : PlatformError(sentence), system_text_(std::move(system_text)) {}
    const std::string& system_text() const noexcept { return system_text_; }

private:
    std::string system_text_;
};

// A file cannot be replaced because another program holds it open (a sharing
// or lock violation, or access denied to a file that is not read-only).
class FileInUseError : public ActionableError {
public:
    using ActionableError::ActionableError;
};

// A report cannot be saved under its name because a folder has that name.
class FolderInTheWayError : public ActionableError {
public:
    FolderInTheWayError(const std::string& sentence, std::string system_text, std::string path)
        : ActionableError(sentence, std::move(system_text)), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// A folder that a report cannot be written into: it does not exist, its
// account is denied access, its share cannot be reached, or its disk is full
// or refuses writes. what() is the window's sentence; a front end that offers
// another folder words its own from folder(), why() and system_text().
class UnwritableFolderError : public ActionableError {
public:
    enum class Why { Missing, AccessDenied, Unreachable, FullOrNotWritable };
    UnwritableFolderError(const std::string& sentence, std::string system_text, std::string folder, Why why,
                          std::string system_words = {})
        : ActionableError(sentence, std::move(system_text)),
          folder_(std::move(folder)),
          why_(why),
          system_words_(std::move(system_words)) {}
    const std::string& folder() const noexcept { return folder_; }
    Why why() const noexcept { return why_; }
    // The system's own words alone ("Access is denied."), where it gave them.
    const std::string& system_words() const noexcept { return system_words_; }

private:
    std::string folder_;
    Why why_;
    std::string system_words_;
};

// The UnwritableFolderError for `folder` that a SystemError of this fault
// stands for, with the window's sentence; nullopt for Fault::Other.
std::optional<UnwritableFolderError> unwritable_folder(const std::string& folder, const SystemError& error);

// The usual FileInUseError for `path`: "The file '{path}' is open in another
// program. Close it and try again."
FileInUseError file_in_use(const std::string& path, std::string system_text);

// The usual FolderInTheWayError for `path`: "'{path}' is a folder, so the
// report cannot be saved there; remove or rename it."
FolderInTheWayError folder_in_the_way(const std::string& path);

}  // namespace kolvari
