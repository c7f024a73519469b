// The pure pieces of the autostart probe: which file a command starts, found
// as Windows finds it; the signature's word; whether a non-administrator may
// replace a file; and what a scheduled task's definition runs. Nothing here
// touches the machine: what a path holds is asked through the callbacks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace kolvari {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
using FileExists = std::function<bool(const std::string& path)>;

// `text` with each %NAME% that `env` knows replaced by its value; an unknown
// reference and a lone % stay as they are, as ExpandEnvironmentStrings leaves them.
std::string expand_environment(std::string_view text, const EnvironmentLookup& env);

// The file a stored command starts, as Windows finds it: environment
// references expanded; the kernel's prefixes of a service's image (\??\,
// \SystemRoot\, a path relative to the Windows folder); a quoted path up to
// its closing quote (the rest of the text when there is none); an unquoted
// path with spaces tried word by word, as CreateProcess tries it ("C:\Program
// Files\A B\x.exe" is "C:\Program.exe" if that exists); ".exe" added where a
// name has no extension; a bare name searched in System32, then in the
// Windows folder; rundll32's DLL in place of rundll32 itself. Empty for a
// command that names nothing.
std::string resolve_image_path(std::string_view command, const std::string& system_dir,
                               const EnvironmentLookup& env, const FileExists& exists);

// The folder a path lies in (the Windows folder, of the system folder).
std::string parent_folder(const std::string& path);

// True when `path` lies in the Windows folder (in any letter case).
bool is_below(const std::string& path, const std::string& folder);

// "Signed" (its own signature chains to a trusted root), "Signed by catalog",
// "Signed (untrusted)" (it verifies, but its chain ends at a root the PC does
// not trust, or has expired), "Unsigned", "Invalid" (a broken or tampered
// signature, a distrusted or revoked signer) or "Unknown" (any other answer).
std::string signature_word(const FileSignature& signature);

// Whether the access list lets a principal that is no administrator write to
// or take over the object: an allow entry for Everyone, Authenticated Users,
// Users or INTERACTIVE (and, for an entry that runs for the machine, any
// user's own SID) with write data, write DAC, write owner, generic write or
// generic all, not taken back by a deny entry before it. A list that is
// missing altogether lets everyone do anything.
bool grants_write_to_non_admins(const FileAccess& access, bool machine_wide);

struct TaskAction {
    std::string command;
    std::string arguments;
};

struct TaskDefinition {
    std::vector<TaskAction> actions;  // the Exec actions, in order
    std::string user_id;              // the account it runs as; empty when not named
    std::string author;
    bool enabled = true;
    bool hidden = false;
};

// A task definition as the task store keeps it (UTF-16 with or without a byte
// order mark, or UTF-8), or nullopt when the text is no task definition.
std::optional<TaskDefinition> parse_task_definition(std::string_view bytes);

}  // namespace kolvari
