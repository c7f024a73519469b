#include "report/file_replace.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>

#include "base/files.h"
#include "base/paths.h"
#include "report/xlsx_writer.h"

namespace kolvari {
namespace {

// A fresh name beside `path`, so that the finished file can be moved over the
// target in one step: "~{name}.{random}.tmp".
std::string temporary_sibling(const std::string& path) {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    const std::uint64_t noise =
        (std::uint64_t{device()} << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(noise));
    const std::size_t slash = path.find_last_of("\\/");
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name_at) + "~" + path.substr(name_at) + suffix;
}

// Removes the temporary files beside `path` that no live run holds: those
// that a run left when it was killed or crashed mid-write. Only names of
// exactly the form temporary_sibling makes are touched; a folder that cannot
// be listed is left as it is.
void remove_abandoned_siblings(Files& fs, const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return;
    const std::string folder = path.substr(0, slash);
    const std::string prefix = "~" + path.substr(slash + 1) + ".";
    constexpr std::size_t kHexDigits = 16;
    try {
        for (const DirEntry& e : fs.list_dir(folder)) {
            if (e.is_dir || e.name.size() != prefix.size() + kHexDigits + 4 || e.name.rfind(prefix, 0) != 0 ||
                e.name.compare(e.name.size() - 4, 4, ".tmp") != 0)
                continue;
            const std::string hex = e.name.substr(prefix.size(), kHexDigits);
            if (hex.find_first_not_of("0123456789abcdef") == std::string::npos)
                fs.remove_unheld_file(join_path(folder, e.name));
        }
    } catch (const std::exception&) {
        // Tidying up is a courtesy; the write goes on without it.
    }
}

struct HeldTemporary {
    std::string path;
    std::unique_ptr<FileHold> hold;
    std::exception_ptr unmade;  // why there is no such file, when there is none
};

// A temporary sibling of `path`, made and held by this run. A name is taken
// again only by chance, or when another run's tidying removed it as it was
// made; a few tries are plenty. When the folder takes no file for a reason
// the system names (missing, access denied, unreachable, full) that is
// thrown as the folder's failure; for any other the name is given all the
// same, with the reason: the writer then fails on it and says why in its own
// words, as it does for a target written in place.
HeldTemporary held_temporary_sibling(Files& fs, const std::string& path) {
    constexpr int kTries = 8;
    HeldTemporary t;
    for (int i = 0; i < kTries; ++i) {
        t.path = temporary_sibling(path);
        try {
            t.hold = fs.create_held_file(t.path);
        } catch (const SystemError& e) {
            if (auto folder = unwritable_folder(folder_of(path), e)) throw *folder;
            t.unmade = std::current_exception();
            return t;
        } catch (const std::exception&) {
            t.unmade = std::current_exception();
            return t;
        }
        if (t.hold) return t;
    }
    t.unmade = std::make_exception_ptr(PlatformError("'" + path + "': no temporary file could be made beside it"));
    return t;
}

// Moves `temp` over `target` once no file of `companions` is beside it.
void replace_claimed(Files& fs, const std::string& temp, const std::string& target,
                     const std::vector<std::string>& companions) {
    const std::unique_ptr<FileClaim> claim = fs.claim_file(target);
    for (const std::string& suffix : companions) {
        const std::string companion = target + suffix;
        fs.remove_file(companion);
        if (fs.file_exists(companion))
            throw PlatformError("'" + companion + "' could not be removed, and it would be applied to the new '" +
                                target + "'; remove it, or choose another name");
    }
    if (claim)
        claim->replace_with(temp);
    else
        fs.replace_file(temp, target);
}

}  // namespace

void write_then_replace(const std::string& path, const std::function<void(const std::string& temp)>& write,
                        const std::vector<std::string>& companions) {
    Files& fs = files();
    // Moving a file over a folder fails with a bare "access denied"; say what is in the way before writing.
    if (fs.dir_exists(path)) throw folder_in_the_way(path);
    const std::string target = fs.final_path(path);
    remove_abandoned_siblings(fs, target);
    const HeldTemporary temp = held_temporary_sibling(fs, target);
    try {
        write(temp.path);
        if (temp.unmade) std::rethrow_exception(temp.unmade);
        if (companions.empty())
            fs.replace_file(temp.path, target);
        else
            replace_claimed(fs, temp.path, target, companions);
    } catch (...) {
        fs.remove_file(temp.path);
        throw;
    }
}

void write_text_file(const std::string& path, const std::string& bytes) {
    write_then_replace(path, [&](const std::string& temp) {
        std::unique_ptr<TextSink> sink = files().create_file(temp);
        const bool written = sink->write(bytes) == bytes.size();
        sink.reset();  // closed before it is moved
        if (!written)
            throw PlatformError("'" + path +
                                "' could not be written: the disk may be full or the folder no longer reachable.");
    });
}

}  // namespace kolvari
