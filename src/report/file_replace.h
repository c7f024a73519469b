// Report files are never seen half-written: each is written under a temporary
// name beside its target and then moved over it in one step.
#pragma once

#include <functional>
#include <string>

namespace kolvari {

// Writes `path` through `write`, which is given the temporary file's name and
// must leave the finished file there. On success that file replaces `path`;
// on any failure it is removed, `path` keeps what it held, and the failure is
// passed on. Temporary files that an earlier run left behind when it was ended
// mid-write are removed first. A folder of that name is refused before
// anything is written (FolderInTheWayError).
void write_then_replace(const std::string& path, const std::function<void(const std::string& temp)>& write);

// Writes `bytes` to `path` by the same rule.
void write_text_file(const std::string& path, const std::string& bytes);

}  // namespace kolvari
