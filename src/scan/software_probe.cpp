// The Software sheet's probe: reads each Uninstall key through the seam into
// the plain sources of software_rules.h, which decide what the sheet shows.
#include <exception>

#include "base/diag_log.h"
#include "base/platform.h"
#include "base/registry_types.h"
#include "scan/probes.h"
#include "scan/software_rules.h"
#include "scan/user_scope.h"

namespace kolvari {
namespace {

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The registry is read in its 64-bit view, where 32-bit installers' keys lie here.
constexpr const char* kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The users' place, when HKEY_USERS itself cannot be listed.
SoftwareSource unlisted_users(const std::exception& error) {
    SoftwareSource users;
    users.scope = kAbsentText;
    users.where = "HKEY_USERS";
    users.error = error.what();
    return users;
}

// A value as one text: a single text as it is and, where `digits` allows (an
// InstallDate some installers write as a DWORD), a number as its digits;
// nullopt when absent or anything else, which Windows' list does not show either.
std::optional<std::string> text_value(RegKey& key, const char* name, bool digits = false) {
    const std::optional<RegSetting> s = key.setting(name);
    if (const auto text = one_text(s)) return text;
    if (digits && s && s->number) return std::to_string(*s->number);
    return std::nullopt;
}

// The entry's values are read through its key, opened once.
UninstallEntry read_entry(RegKey& uninstall, std::uint32_t index) {
    UninstallEntry e;
    try {
        e.key = uninstall.subkey_name_at(index);
        const std::unique_ptr<RegKey> key = uninstall.open_subkey_at(index);
        e.name = text_value(*key, "DisplayName");
        if (!e.name || e.name->empty()) return e;  // not listed: nothing more to read
        if (const auto component = key->setting("SystemComponent")) e.system_component = component->number;
        e.parent_key = text_value(*key, "ParentKeyName");
        e.version = text_value(*key, "DisplayVersion");
        e.publisher = text_value(*key, "Publisher");
        e.install_date = text_value(*key, "InstallDate", true);
    } catch (const std::exception& error) {
        e.error = error.what();
    }
    return e;
}

// One Uninstall key. A key that does not exist has nothing to list; one that
// cannot be read is the source's error.
SoftwareSource read_source(Platform& p, Hive hive, const std::string& path, std::string scope) {
    SoftwareSource source;
    source.scope = std::move(scope);
    source.where = hive_path_prefix(hive) + path;
    try {
        if (!p.reg_key_present(hive, path)) return source;
        const std::unique_ptr<RegKey> uninstall = p.reg_open(hive, path);
        const std::uint32_t count = uninstall->subkey_count();
        source.entries.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) source.entries.push_back(read_entry(*uninstall, i));
    } catch (const std::exception& error) {
        source.entries.clear();
        source.error = error.what();
    }
    return source;
}

}  // namespace

ResultList get_software() {
    log_info("Scanning installed software...");
    Platform& p = platform();
    std::vector<SoftwareSource> sources;
    sources.push_back(read_source(p, Hive::LocalMachine, kUninstall, kMachine64Scope));
    sources.push_back(read_source(p, Hive::LocalMachine, kUninstall32, kMachine32Scope));

    std::string own_sid;
    std::string own_scope = kAbsentText;
    try {
        own_sid = p.process_user_sid();
        own_scope = account_scope(p, own_sid);
    } catch (const std::exception& e) {
        log_warning(std::string("Could not tell the account the scan runs as: ") + e.what());
    }
    sources.push_back(read_source(p, Hive::CurrentUser, kUninstall, own_scope));

    // Every other loaded hive: another user signed in, a service account.
    try {
        const std::unique_ptr<RegKey> users =
            p.reg_key_present(Hive::Users, "") ? p.reg_open(Hive::Users, "") : nullptr;
        const std::uint32_t count = users ? users->subkey_count() : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string sid;
            try {
                sid = users->subkey_name_at(i);
            } catch (const std::exception& e) {
                sources.push_back(unlisted_users(e));
                continue;
            }
            if (!is_other_user_hive(sid, own_sid)) continue;
            sources.push_back(read_source(p, Hive::Users, sid + "\\" + kUninstall, account_scope(p, sid)));
        }
    } catch (const std::exception& e) {
        sources.push_back(unlisted_users(e));
    }

    for (const std::string& line : software_warnings(sources)) log_warning(line);
    return software_rows(sources);
}

}  // namespace kolvari
