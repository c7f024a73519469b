#include "app/console_text.h"

namespace kolvari {

std::string console_line(LocalTime when, std::string_view msg) {
    std::string line;
    line.reserve(msg.size() + 12);
    line += '[';
    line += format_clock(when);
    line += "] ";
    line += msg;
    line += '\n';
    return line;
}

std::string to_edit_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kolvari
