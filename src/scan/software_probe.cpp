// The installed programs' probe: reads each Uninstall key once through the
// seam into the plain sources of software_rules.h, from which the Programs
// sheet and the Software sheet are both made.
#include <exception>
#include <memory>

#include "base/diag_log.h"
#include "base/parallel.h"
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
// Each entry is a few registry reads, each a round trip to the registry's
// keeper (under Wine, to its server): several threads keep it busy while
// each waits for its answer.
constexpr unsigned kReadingThreads = 4;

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
std::optional<std::string> text_value(const std::optional<RegSetting>& s, bool digits = false) {
    if (const auto text = one_text(s)) return text;
    if (digits && s && s->number) return std::to_string(*s->number);
    return std::nullopt;
}

// The display name as the Programs sheet takes it: a REG_SZ or REG_EXPAND_SZ
// of any length, nothing else. One too long to be decoded as a setting is
// read again as the text it is.
std::optional<std::string> program_name(RegKey& key, const std::optional<RegSetting>& s) {
    if (!s || !reg_type_is_text(s->type)) return std::nullopt;
    if (s->texts) return s->texts->front();
    return key.string_value("DisplayName");
}

// The entry's values, read through its key opened once; with `software`,
// those the Software sheet shows too, each only while Windows' list would
// still show the entry.
UninstallEntry read_entry(RegKey& uninstall, std::uint32_t index, bool software) {
    UninstallEntry e;
    try {
        e.key = uninstall.subkey_name_at(index);
        const std::unique_ptr<RegKey> key = uninstall.open_subkey(e.key);
        const std::optional<RegSetting> name = key->setting("DisplayName");
        e.name = text_value(name);
        e.program_name = program_name(*key, name);
        if (!software || !e.name || e.name->empty()) return e;  // not listed: nothing more to read
        if (const auto component = key->setting("SystemComponent")) e.system_component = component->number;
        if (!windows_lists(e)) return e;
        e.parent_key = text_value(key->setting("ParentKeyName"));
        if (!windows_lists(e)) return e;
        e.version = text_value(key->setting("DisplayVersion"));
        e.publisher = text_value(key->setting("Publisher"));
        e.install_date = text_value(key->setting("InstallDate"), true);
    } catch (const std::exception& error) {
        e.error = error.what();
    }
    return e;
}

// One Uninstall key, its entries read on `threads` threads, each through a
// handle of its own to the key. A key that does not exist has nothing to
// list; one that cannot be read is the source's error.
SoftwareSource read_source(Platform& p, Hive hive, const std::string& path, std::string scope, bool software,
                           unsigned threads) {
    SoftwareSource source;
    source.scope = std::move(scope);
    source.where = hive_path_prefix(hive) + path;
    try {
        std::unique_ptr<RegKey> uninstall;
        try {
            uninstall = p.reg_open(hive, path);
        } catch (const SystemError& e) {
            if (e.fault() == Fault::Missing) return source;
            throw;
        }
        const std::uint32_t count = uninstall->subkey_count();
        source.entries.resize(count);
        parallel_for<std::unique_ptr<RegKey>>(count, threads, [&](std::unique_ptr<RegKey>& own, std::size_t i) {
            UninstallEntry& e = source.entries[i];
            try {
                if (threads > 1 && !own) own = p.reg_open(hive, path);
            } catch (const std::exception& error) {
                e.error = error.what();
                return;
            }
            e = read_entry(own ? *own : *uninstall, static_cast<std::uint32_t>(i), software);
        });
    } catch (const std::exception& error) {
        source.entries.clear();
        source.error = error.what();
    }
    return source;
}

}  // namespace

InstalledPrograms get_installed_programs(bool software) {
    log_info("Scanning installed programs...");
    Platform& p = platform();
    const unsigned threads = software ? kReadingThreads : 1;
    InstalledPrograms read;
    read.sources.push_back(read_source(p, Hive::LocalMachine, kUninstall, kMachine64Scope, software, threads));
    read.sources.push_back(read_source(p, Hive::LocalMachine, kUninstall32, kMachine32Scope, software, threads));

    std::string own_sid;
    std::string own_scope = kAbsentText;
    if (software) {
        try {
            own_sid = p.process_user_sid();
            own_scope = account_scope(p, own_sid);
        } catch (const std::exception& e) {
            read.warnings.push_back(std::string("Could not tell the account the scan runs as: ") + e.what());
        }
    }
    read.sources.push_back(read_source(p, Hive::CurrentUser, kUninstall, own_scope, software, threads));
    // The Programs sheet lists the 64-bit view, the user's key, then the 32-bit view.
    read.programs = program_rows({&read.sources[0], &read.sources[2], &read.sources[1]});
    if (!software) {
        read.sources.clear();
        return read;
    }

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
                read.sources.push_back(unlisted_users(e));
                continue;
            }
            if (!is_other_user_hive(sid, own_sid)) continue;
            read.sources.push_back(
                read_source(p, Hive::Users, sid + "\\" + kUninstall, account_scope(p, sid), true, threads));
        }
    } catch (const std::exception& e) {
        read.sources.push_back(unlisted_users(e));
    }
    for (std::string& line : software_warnings(read.sources)) read.warnings.push_back(std::move(line));
    return read;
}

ResultList get_installed_programs() { return get_installed_programs(false).programs; }

ResultList get_software(const InstalledPrograms& read) {
    log_info("Scanning installed software...");
    for (const std::string& line : read.warnings) log_warning(line);
    return software_rows(read.sources);
}

}  // namespace kolvari
