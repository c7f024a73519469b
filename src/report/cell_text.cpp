#include "report/cell_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/texts.h"

namespace kolvari {
namespace {

constexpr std::string_view kReplacement = "\uFFFD";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "_xHHHH_" starting at `i`: the form that a reader takes for an escaped character.
bool escape_like_at(const std::string& s, std::size_t i) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
    return is_hex(s[i + 2]) && is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5]);
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Plain printable ASCII (with tab, LF, CR) that fits: the common case, stored as is.
bool needs_no_repair(const std::string& s) {
    if (s.size() > kCellTextLimit) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == '_' && escape_like_at(s, i)) return false;
    }
    return true;
}

}  // namespace

const char* storable_cell_text(const std::string& text, std::string& scratch) {
    if (needs_no_repair(text)) return text.c_str();

    // UTF-16 units of the marker: all of its characters lie in the BMP.
    std::size_t marker_units = 0;
    for (const char c : kTruncatedMarker)
        if (!is_continuation(static_cast<unsigned char>(c))) ++marker_units;
    const std::size_t keep_limit = kCellTextLimit - marker_units;

    scratch.clear();
    scratch.reserve(text.size() < kCellTextLimit * 2 ? text.size() + 16 : kCellTextLimit * 2);
    std::size_t units = 0;     // UTF-16 units written so far
    std::size_t keep_end = 0;  // bytes of scratch that still leave room for the marker
    auto put = [&](std::string_view piece, std::size_t piece_units) {
        scratch.append(piece);
        units += piece_units;
        if (units <= keep_limit) keep_end = scratch.size();
    };

    for (std::size_t i = 0; i < text.size() && units <= kCellTextLimit;) {
        char32_t cp = 0;
        const std::size_t len = utf8_sequence_at(text, i, cp);
        if (len == 0 || cp == 0) {
            put(kReplacement, 1);
            i += 1;
            continue;
        }
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) {
            char esc[16];  // cp <= 0xFFFF here: always 7 characters
            std::snprintf(esc, sizeof esc, "_x%04X_", static_cast<unsigned>(cp));
            put(std::string_view(esc, 7), 7);
        } else if (cp == '_' && escape_like_at(text, i)) {
            put("_x005F_", 7);
        } else {
            put(std::string_view(text).substr(i, len), cp >= 0x10000 ? 2 : 1);
        }
        i += len;
    }
    if (units > kCellTextLimit) {
        scratch.resize(keep_end);
        scratch.append(kTruncatedMarker);
    }
    return scratch.c_str();
}

bool contains_sheet_alarm(std::string_view text) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view word;
        switch (upper(text[i])) {
            case 'A': word = "ALERT"; break;
            case 'S': word = "SUSPENDED"; break;
            case 'O': word = "OUTDATED"; break;
            case 'E': word = "ERROR"; break;
            case 'C': word = "CRITICAL"; break;
            case 'N': word = "NONE FOUND"; break;
            default: continue;
        }
        if (text.size() - i < word.size()) continue;
        std::size_t k = 1;
        while (k < word.size() && upper(text[i + k]) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

bool contains_dashboard_alarm(std::string_view text) {
    // The last two are the Network values short of the internet.
    constexpr std::array<std::string_view, 8> kDashboardAlarms{
        "OUTDATED", "SUSPENDED",     "NONE FOUND", "Access Denied", "Poor", "Sensor Locked", "Local network only",
        "No network"};
    return std::any_of(kDashboardAlarms.begin(), kDashboardAlarms.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

}  // namespace kolvari
