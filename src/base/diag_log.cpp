#include "base/diag_log.h"

#include "base/platform.h"

namespace kolvari {

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    return "INFO";
}

std::string format_log_line(LocalTime when, LogLevel level, std::string_view message) {
    std::string line = format_log_stamp(when);
    line += " - ";
    line += level_name(level);
    line += " - ";
    line += escape_controls(message);
    line += "\r\n";
    return line;
}

std::string desktop_dir() { return platform().desktop_dir(); }

std::string desktop_log_path() { return join_path(desktop_dir(), "kolvari_debug.log"); }

std::optional<std::string> DiagLog::open(const std::string& path) {
    std::unique_ptr<TextSink> sink;
    try {
        sink = platform().create_file(path);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        sink_.reset();
        return std::string(e.what());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
    owed_break_.clear();
    return std::nullopt;
}

void DiagLog::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_.reset();
}

bool DiagLog::is_open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_ != nullptr;
}

void DiagLog::write(LogLevel level, std::string_view message) noexcept {
    try {
        const std::string line = format_log_line(platform().now(), level, message);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sink_) return;
        const std::string text = owed_break_ + line;
        const std::size_t written = sink_->write(text);
        if (written == 0) return;  // the file is as it was
        if (written == text.size() || written == owed_break_.size()) {
            owed_break_.clear();  // the file ends at the end of a line
        } else if (written < owed_break_.size()) {
            owed_break_.erase(0, written);
        } else {
            owed_break_ = text[written - 1] == '\r' ? "\n" : "\r\n";
        }
    } catch (...) {
        // A log line that cannot be written is dropped; the caller carries on.
    }
}

DiagLog& diag_log() {
    static DiagLog log;
    return log;
}

}  // namespace kolvari
