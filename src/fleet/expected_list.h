// The list of computers a roll-up expects to find (--expect FILE): one DNS or
// network name a line, as a technician writes it by hand, exports it from a
// directory or saves it from PowerShell or Notepad on Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kolvari {

class Files;

// The most bytes such a list may have: 150,000 DNS names as UTF-16, more as
// UTF-8. It is read whole, and its names are all kept at once.
inline constexpr std::size_t kMaxExpectedListBytes = 8u << 20;
// The longest name a line may hold, in characters: a full DNS name's limit.
inline constexpr std::size_t kMaxExpectedNameCharacters = 253;

// The names in a list's bytes, in order: UTF-8 with or without a byte order
// mark, or UTF-16 either way round (text_encoding_of). Lines end in LF or
// CR LF; spaces and tabs around a name and blank lines are left out. Throws
// std::invalid_argument naming the first line that no list of names has: one
// that is not text of its encoding (binary content, a list in a code page),
// one with a NUL or another control character, one longer than a name.
std::vector<std::string> expected_names(std::string_view bytes);

// The names in the list at `path` (a full path), read through the seam once
// and never beyond kMaxExpectedListBytes + 1 bytes. Throws with the reason:
// the seam's (a FIFO or a device is refused unread), a list too large, or
// expected_names'.
std::vector<std::string> read_expected_list(Files& fs, const std::string& path);

}  // namespace kolvari
