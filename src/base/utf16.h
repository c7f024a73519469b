// UTF-16 to UTF-8, for the Win32 boundary and for the tools that write UTF-16 to a pipe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kolvari {

// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const char16_t* units, std::size_t length);
// UTF-16LE bytes; an odd last byte is left out.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace kolvari
