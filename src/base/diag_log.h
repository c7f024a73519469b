// The diagnostic log: "kolvari_debug.log" on the Desktop, one line per message,
// "{time} - {LEVEL} - {message}" with CRLF, UTF-8. Shared by every thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/texts.h"

namespace kolvari {

class TextSink;

enum class LogLevel { Debug, Info, Warning, Error, Critical };

const char* level_name(LogLevel level);
// One complete line, CRLF included. The message is shown as escape_controls
// shows it, so that one message is always one line of well-formed UTF-8, in
// the same words as standard error gives it.
std::string format_log_line(LocalTime when, LogLevel level, std::string_view message);

// The Desktop the user sees (the shell's known folder, redirection included).
std::string desktop_dir();
std::string desktop_log_path();

class DiagLog {
public:
    // Creates or truncates the file. On failure returns the reason and the log
    // stays closed (writes are then dropped).
    std::optional<std::string> open(const std::string& path);
    void close();
    bool is_open() const;
    // Never throws and never fails towards the caller.
    void write(LogLevel level, std::string_view message) noexcept;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<TextSink> sink_;
    // The end of a line that could not be written whole ("\n" after a lone
    // CR, else CRLF), written before the next line so that it starts afresh.
    std::string owed_break_;
};

DiagLog& diag_log();

inline void log_info(std::string_view m) { diag_log().write(LogLevel::Info, m); }
inline void log_warning(std::string_view m) { diag_log().write(LogLevel::Warning, m); }
inline void log_error(std::string_view m) { diag_log().write(LogLevel::Error, m); }
inline void log_critical(std::string_view m) { diag_log().write(LogLevel::Critical, m); }

}  // namespace kolvari
