// What the command line says of a folder it cannot write into: what happened
// first, for which account and what to check, then the system's own words.
#pragma once

#include <string>

#include "base/platform_error.h"

namespace kolvari {

// `account` (Files::writing_account's words), or "the account this runs as"
// when it cannot be told.
std::string account_or_own(const std::string& account);

// The line for `e`, ending in what to do instead (`another`: "choose another
// folder with --out FOLDER"): a missing folder, access denied to `account`
// (Files::writing_account's words; "the account this runs as" when empty), a share
// that cannot be reached and what to check, a full disk. With
// `with_system_words` the system's words follow in parentheses, where they
// say more than the sentence.
std::string folder_failure_text(const UnwritableFolderError& e, const std::string& account, const std::string& another,
                                bool with_system_words = true);

}  // namespace kolvari
