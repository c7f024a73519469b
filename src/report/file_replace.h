// Report files are never seen half-written: each is written under a temporary
// name beside its target and then moved over it in one step.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kolvari {

// Writes `path` through `write`, which is given the temporary file's name and
// must leave the finished file there. On success that file replaces `path`
// (through a symbolic link: the file it names, see Files::final_path); on any
// failure it is removed, `path` keeps what it held, and the failure is passed
// on. A folder of that name is refused before anything is written
// (FolderInTheWayError).
//
// The temporary file ("~{name}.{16 hex digits}.tmp" beside the target) is
// held by this run for as long as it writes it (Files::create_held_file).
// Each write first removes the temporary files beside its target that no
// live run holds: those of a run that was killed or crashed, however recent.
// So of runs writing one target at once none removes another's.
//
// `companions` are the suffixes of files that belong to the target and would
// be applied to whatever file has its name (a SQLite database's "-journal",
// "-wal" and "-shm"). With them the target is claimed before it is replaced
// (Files::claim_file: one that another program holds open fails with
// FileInUseError and stays as it was), and its companions are removed under
// the claim, so that none of the earlier file's ever meets the new one.
void write_then_replace(const std::string& path, const std::function<void(const std::string& temp)>& write,
                        const std::vector<std::string>& companions = {});

// Writes `bytes` to `path` by the same rule.
void write_text_file(const std::string& path, const std::string& bytes);

}  // namespace kolvari
