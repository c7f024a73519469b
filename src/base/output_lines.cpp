#include "base/output_lines.h"

#include "base/utf16.h"

namespace kolvari {
namespace {

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

void OutputLines::feed(std::string_view bytes) {
    if (encoding_ == Encoding::Unknown) {
        // Decided once two bytes are here: a byte order mark, or ASCII text as
        // UTF-16 (a zero high byte after a non-zero one). A code page's text
        // never holds a zero byte.
        pending_.append(bytes);
        if (pending_.size() < 2) return;
        const auto b0 = static_cast<unsigned char>(pending_[0]), b1 = static_cast<unsigned char>(pending_[1]);
        const bool bom = b0 == 0xFF && b1 == 0xFE;
        encoding_ = bom || (b0 != 0 && b1 == 0) ? Encoding::Utf16 : Encoding::CodePage;
        std::string first = pending_.substr(bom ? 2 : 0);
        pending_.clear();
        feed(first);
        return;
    }
    if (encoding_ == Encoding::CodePage) {
        for (const char c : bytes) {
            if (c == '\n' && after_cr_) {
                after_cr_ = false;
                continue;
            }
            after_cr_ = c == '\r';
            if (c == '\r' || c == '\n')
                end_line();
            else
                pending_.push_back(c);
        }
        return;
    }
    std::string units = odd_byte_;
    units.append(bytes);
    odd_byte_.clear();
    if (units.size() % 2 != 0) {
        odd_byte_ = units.back();
        units.pop_back();
    }
    for (std::size_t i = 0; i < units.size(); i += 2) {
        const bool ascii_control = units[i + 1] == 0 && (units[i] == '\r' || units[i] == '\n');
        if (ascii_control && units[i] == '\n' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = ascii_control && units[i] == '\r';
        if (ascii_control)
            end_line();
        else
            pending_.append(units, i, 2);
    }
}

void OutputLines::finish() {
    if (encoding_ == Encoding::Unknown && !pending_.empty()) encoding_ = Encoding::CodePage;  // one lone byte
    end_line();
}

void OutputLines::end_line() {
    if (pending_.empty()) return;
    const std::string line = encoding_ == Encoding::Utf16 ? utf16le_to_utf8(pending_) : decode_(pending_);
    pending_.clear();
    if (!blank(line)) emit_(line);
}

}  // namespace kolvari
