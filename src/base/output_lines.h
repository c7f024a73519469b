// A console program's output cut into lines as its bytes arrive through a pipe.
// Tools write in one of two encodings there: the console's code page (most of
// them) or UTF-16LE (sfc and a few others), told apart by the first bytes. A
// line ends at CR LF, LF or a lone CR: progress lines such as "Verification
// 42% complete." rewrite one line of the console with a CR.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kolvari {

class OutputLines {
public:
    // One line's bytes in the console's code page, as UTF-8.
    using Decode = std::function<std::string(std::string_view bytes)>;
    // Takes one line of UTF-8 text, without its line end. Blank lines are not passed on.
    using Emit = std::function<void(const std::string&)>;

    OutputLines(Decode decode, Emit emit) : decode_(std::move(decode)), emit_(std::move(emit)) {}

    void feed(std::string_view bytes);
    // The last line, when the output ended without a line end.
    void finish();

private:
    enum class Encoding { Unknown, CodePage, Utf16 };
    void end_line();

    Decode decode_;
    Emit emit_;
    Encoding encoding_ = Encoding::Unknown;
    std::string pending_;      // bytes of the line so far (with UTF-16, whole code units only)
    std::string odd_byte_;     // UTF-16: the first byte of a code unit split between two reads
    bool after_cr_ = false;    // the last line ended with CR, so an LF next ends nothing
};

}  // namespace kolvari
