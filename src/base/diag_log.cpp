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
    line += escape_controls(sanitize_utf8(message));
    line += "\r\n";
    return line;
}

std::string sanitize_utf8(std::string_view text) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t min = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        }
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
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
