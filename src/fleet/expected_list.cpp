#include "fleet/expected_list.h"

#include <cstdio>
#include <stdexcept>

#include "base/files.h"
#include "base/texts.h"

namespace kolvari {
namespace {

// Walks a list's characters whatever their encoding, line by line.
class ListReader {
public:
    explicit ListReader(std::string_view bytes) : bytes_(bytes), encoding_(text_encoding_of(bytes)) {
        const std::string_view mark = encoding_ == TextEncoding::Utf8                ? "\xEF\xBB\xBF"
                                      : encoding_ == TextEncoding::Utf16LittleEndian ? "\xFF\xFE"
                                                                                     : "\xFE\xFF";
        if (bytes_.substr(0, mark.size()) == mark) at_ = mark.size();
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        std::string line;
        while (at_ < bytes_.size()) {
            const char32_t cp = next();
            if (cp == '\n') {
                take(line, out);
                continue;
            }
            if (cp == 0) refuse("holds a NUL, which no name has: the file is not a list of names as text");
            if ((cp < 0x20 && cp != '\t' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F)) {
                char shown[16];
                std::snprintf(shown, sizeof shown, cp < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(cp));
                refuse(std::string("holds the control character ") + shown + ", which no name has");
            }
            append_utf8(line, cp);
        }
        take(line, out);
        return out;
    }

private:
    [[noreturn]] void refuse(const std::string& why) const {
        throw std::invalid_argument("line " + std::to_string(line_number_) + " " + why);
    }

    // The character at the read position, which moves past it.
    char32_t next() {
        if (encoding_ == TextEncoding::Utf8) {
            char32_t cp = 0;
            const std::size_t len = utf8_sequence_at(bytes_, at_, cp);
            if (len == 0) refuse("is not UTF-8 text; save the list as UTF-8 or as Unicode (UTF-16)");
            at_ += len;
            return cp;
        }
        const char32_t unit = next_unit();
        if (unit >= 0xDC00 && unit <= 0xDFFF) refuse("is not UTF-16 text: it holds half a character");
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        const char32_t low = at_ < bytes_.size() ? next_unit() : 0;
        if (low < 0xDC00 || low > 0xDFFF) refuse("is not UTF-16 text: it holds half a character");
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    char32_t next_unit() {
        if (bytes_.size() - at_ < 2) refuse("ends in half a UTF-16 character");
        const auto first = static_cast<unsigned char>(bytes_[at_]),
                   second = static_cast<unsigned char>(bytes_[at_ + 1]);
        at_ += 2;
        return encoding_ == TextEncoding::Utf16LittleEndian ? char32_t(first | (second << 8))
                                                            : char32_t((first << 8) | second);
    }

    // Ends a line: its name, if it holds one, joins `out`.
    void take(std::string& line, std::vector<std::string>& out) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            const std::size_t end = line.find_last_not_of(" \t\r") + 1;
            if (line.find('\r', first) < end) refuse("holds a carriage return within it; put one name on each line");
            std::size_t characters = 0;
            for (std::size_t i = first; i < end; ++i)
                characters += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
            if (characters > kMaxExpectedNameCharacters)
                refuse("is " + std::to_string(characters) + " characters long; a computer's name has at most " +
                       std::to_string(kMaxExpectedNameCharacters));
            out.push_back(line.substr(first, end - first));
        }
        line.clear();
        ++line_number_;
    }

    std::string_view bytes_;
    TextEncoding encoding_;
    std::size_t at_ = 0;
    std::size_t line_number_ = 1;
};

}  // namespace

std::vector<std::string> expected_names(std::string_view bytes) { return ListReader(bytes).names(); }

std::vector<std::string> read_expected_list(Files& fs, const std::string& path) {
    const std::string bytes = fs.read_file_limited(path, kMaxExpectedListBytes + 1);
    if (bytes.size() > kMaxExpectedListBytes)
        throw std::invalid_argument("it is larger than " + std::to_string(kMaxExpectedListBytes >> 20) +
                                    " MB, the most a list of computers may be");
    return expected_names(bytes);
}

}  // namespace kolvari
