// The Software sheet apart from how its values are read: the registered
// programs of each place Windows keeps them, as plain values, and the pure
// functions that decide which of them Windows' own list shows and how each
// row reads. Nothing here touches the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace kolvari {

// The Scope of the machine-wide programs, by the registry view they are in.
inline constexpr const char* kMachine64Scope = "Machine 64-bit";
inline constexpr const char* kMachine32Scope = "Machine 32-bit";

// One subkey of an Uninstall key, as read.
struct UninstallEntry {
    std::string key;  // the subkey's name; empty when even that could not be read
    std::optional<std::string> name;       // DisplayName
    // DisplayName as the Programs sheet takes it: a REG_SZ or REG_EXPAND_SZ
    // of any length; nullopt for any other value, or none.
    std::optional<std::string> program_name;
    std::optional<std::string> version;    // DisplayVersion
    std::optional<std::string> publisher;  // Publisher
    std::optional<std::string> install_date;  // InstallDate as stored (a DWORD as its digits)
    std::optional<std::string> parent_key;    // ParentKeyName: an update of that program
    std::optional<std::uint64_t> system_component;  // SystemComponent
    std::optional<std::string> error;  // why the entry could not be read
};

// One Uninstall key: the machine's in one view, or one user's.
struct SoftwareSource {
    std::string scope;  // kMachine64Scope, kMachine32Scope or the account's name
    std::string where;  // the key's full path, for the log
    std::vector<UninstallEntry> entries;
    std::optional<std::string> error;  // the key (or the user's hive) could not be read
};

// Whether Windows' list of installed programs shows the entry: it has a
// display name, is no system component (SystemComponent = 1) and is no update
// filed under another program (ParentKeyName). An entry that could not be
// read is shown, as Unknown: it may be any program.
bool windows_lists(const UninstallEntry& entry);

// An install date as the sheet shows it, "2026-12-15": from the yyyyMMdd that
// installers write (or yyyy-MM-dd, yyyy/MM/dd, yyyy.MM.dd), when it is a real
// day. Empty for anything else (a date the column cannot stand behind).
std::string install_date_text(std::string_view stored);

// The rows of the Software sheet, source by source in the order given: an
// unreadable source is one row with Name and Key Unknown under its Scope, an
// unreadable entry one row with Name Unknown under its key.
ResultList software_rows(const std::vector<SoftwareSource>& sources);

// The rows of the Programs sheet from the same sources, in the order given:
// each entry's program_name, whether or not Windows' list shows the entry.
// A source or an entry that could not be read adds nothing.
ResultList program_rows(const std::vector<const SoftwareSource*>& sources);

// The WARNING lines the sources call for: one for each that could not be
// read, and one for each whose entries could not all be read (how many, and
// the first reason).
std::vector<std::string> software_warnings(const std::vector<SoftwareSource>& sources);

// Whether a subkey of HKEY_USERS is a user's own hive (a SID, not its
// "_Classes" companion nor .DEFAULT) other than `own_sid`, which the
// current user's key already stands for.
bool is_other_user_hive(std::string_view subkey, std::string_view own_sid);

}  // namespace kolvari
