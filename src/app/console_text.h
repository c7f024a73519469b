// The console's line texts.
#pragma once

#include <string>
#include <string_view>

#include "base/texts.h"

namespace kolvari {

// "[HH:MM:SS] {msg}" and a line feed. The message is kept as it is, so one
// that begins or ends with a line feed gives a line holding only the stamp,
// or an empty line.
std::string console_line(LocalTime when, std::string_view msg);

// Text as a Windows edit control wants it: every line end (LF, CR or CRLF)
// becomes CRLF.
std::string to_edit_text(std::string_view text);

}  // namespace kolvari
