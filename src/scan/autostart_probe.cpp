// The autostart probe: every place Windows starts a program from by itself,
// with the file each entry starts, who signed it and who may replace it.
#include <array>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/diag_log.h"
#include "base/parallel.h"
#include "base/platform.h"
#include "scan/autostart_rules.h"
#include "scan/inventory_rules.h"
#include "scan/probes.h"
#include "scan/rule_catalogue.h"
#include "scan/security_rules.h"
#include "scan/sheets.h"
#include "scan/software_rules.h"
#include "scan/user_scope.h"

namespace kolvari {
namespace {

constexpr const char* kMachineScope = "Machine";
constexpr const char* kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const char* kStartupBelowProfile = "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kWinlogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const char* kDebuggers = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr std::size_t kTaskFileLimit = 4 * 1024 * 1024;  // a definition is a few KB; a bigger file is not read whole
// Verifying a signature reads the whole file and builds its certificate
// chain: a few files at once keep the disk and the processor busy while one
// waits on the other, without crowding the rest of the PC.
constexpr unsigned kVerifyingThreads = 4;
// A task definition is a few round trips to the system and a parse: a few
// read at once keep it busy while each waits for its answer.
constexpr unsigned kTaskReadingThreads = 4;

struct RunKey {
    Hive hive;
    const char* path;
    bool judged_by_startup;  // the Startup sheet's rule already raises its remote-access concern
};

constexpr std::array<RunKey, 6> kRunKeys = {{
    {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", true},
    {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false},
    {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", true},
    {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", true},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false},
}};

const char* hive_prefix(Hive hive) {
    switch (hive) {
        case Hive::LocalMachine: return "HKLM\\";
        case Hive::CurrentUser: return "HKCU\\";
        case Hive::Users: return "HKU\\";
    }
    return "";
}

// One autostart entry as read, before its image is judged.
struct Entry {
    std::string location;
    std::string name;
    std::string command;
    std::string scope = kMachineScope;
    bool enabled = true;
    bool judged_by_startup = false;
    // Set where the image is known already (a shortcut's target), else resolved from the command.
    std::optional<std::string> image;
};

// What is known of one image file; each is read once per scan, however many entries name it.
struct ImageFacts {
    bool exists = false;
    std::string signer;
    std::string signature = "Unknown";
};

class AutostartProbe {
public:
    AutostartProbe(Platform& p, TrustedRootsOpening* roots)
        : p_(p), roots_(roots), system_dir_(p.system_dir()), windows_dir_(parent_folder(system_dir_)) {}

    ResultList run() {
        read_own_account();
        read_profiles();
        for (const RunKey& run : kRunKeys)
            read_values(run.hive, run.path, run.hive == Hive::CurrentUser ? own_scope_ : kMachineScope,
                        run.judged_by_startup);
        read_other_hives();
        read_startup_folders();
        read_winlogon();
        read_app_init();
        read_debuggers();
        read_tasks();
        read_services();
        for (Entry& e : entries_)
            if (!e.image) e.image = resolve_image_path(e.command, system_dir_, env(), exists());
        if (roots_ != nullptr) roots_->wait();  // no verification runs while the roots are being opened
        verify_images();
        ResultList rows;
        rows.reserve(entries_.size());
        for (const Entry& e : entries_) rows.push_back(row_of(e));
        return rows;
    }

private:
    void warn(const std::string& what, const std::exception& e) {
        // A key that is not there holds no entry, and nothing starts from it: no failure.
        if (const auto* system = dynamic_cast<const SystemError*>(&e); system != nullptr && system->fault() == Fault::Missing)
            return;
        log_warning("Could not read autostart location " + what + ": " + e.what());
    }

    EnvironmentLookup env() {
        return [this](const std::string& name) { return p_.environment_variable(name); };
    }
    FileExists exists() {
        return [this](const std::string& path) { return p_.file_exists(path); };
    }

    // The account the scan runs as, whose hive is HKEY_CURRENT_USER.
    void read_own_account() {
        try {
            own_sid_ = p_.process_user_sid();
            own_scope_ = account_scope(p_, own_sid_);
        } catch (const std::exception& e) {
            log_warning(std::string("Could not tell the account the scan runs as: ") + e.what());
        }
    }

    // A profile's or a hive's user, by its SID.
    std::string scope_of(const std::string& sid) {
        return ascii_lower(sid) == ascii_lower(own_sid_) ? own_scope_ : account_scope(p_, sid);
    }

    // The profiles Windows knows, by SID: where each lives.
    void read_profiles() {
        try {
            auto list = p_.reg_open(Hive::LocalMachine, kProfileList);
            const std::uint32_t n = list->subkey_count();
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::string sid = list->subkey_name_at(i);
                const auto path = one_text(list->open_subkey(sid)->setting("ProfileImagePath"));
                if (path) profiles_[sid] = expand_environment(*path, env());
            }
        } catch (const std::exception& e) {
            warn(std::string("HKLM\\") + kProfileList, e);
        }
    }

    void read_values(Hive hive, const std::string& path, const std::string& scope, bool judged_by_startup) {
        try {
            auto key = p_.reg_open(hive, path);
            const std::uint32_t n = key->value_count();
            for (std::uint32_t i = 0; i < n; ++i) {
                const RegValue v = key->value_at(i);
                if (!v.text) continue;  // not a command: Windows starts nothing from it
                Entry e;
                e.location = hive_prefix(hive) + path;
                e.name = v.name;
                e.command = *v.text;
                e.scope = scope;
                e.judged_by_startup = judged_by_startup;
                entries_.push_back(std::move(e));
            }
        } catch (const std::exception& e) {
            warn(hive_prefix(hive) + path, e);
        }
    }

    // The loaded hives of users other than the one the scan runs as.
    void read_other_hives() {
        std::vector<std::string> sids;
        try {
            auto users = p_.reg_open(Hive::Users, "");
            const std::uint32_t n = users->subkey_count();
            for (std::uint32_t i = 0; i < n; ++i) sids.push_back(users->subkey_name_at(i));
        } catch (const std::exception& e) {
            warn("HKU", e);
            return;
        }
        for (const std::string& sid : sids) {
            if (!is_other_user_hive(sid, own_sid_)) continue;  // HKCU is read already
            const std::string scope = scope_of(sid);
            for (const char* below : {"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                      "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"})
                read_values(Hive::Users, sid + below, scope, false);
        }
    }

    // A folder's entries, or nullopt (and its WARNING line) when it cannot be listed.
    std::optional<std::vector<DirEntry>> listing(const std::string& folder) {
        try {
            return p_.list_dir(folder);
        } catch (const std::exception& e) {
            warn(folder, e);
            return std::nullopt;
        }
    }

    void read_startup_folder(const std::string& folder, const std::string& scope) {
        if (!p_.dir_exists(folder)) return;
        const auto files = listing(folder);
        if (!files) return;
        for (const DirEntry& f : *files) {
            if (f.is_dir || ascii_lower(f.name) == "desktop.ini") continue;
            Entry e;
            e.location = folder;
            e.name = f.name;
            e.scope = scope;
            const std::string path = join_path(folder, f.name);
            const std::string lower = ascii_lower(f.name);
            if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".lnk") {
                try {
                    const ShortcutTarget target = p_.read_shortcut(path);
                    e.command = target.arguments.empty() ? target.path : "\"" + target.path + "\" " + target.arguments;
                    e.image = target.path.empty() ? std::string() : resolve_image_path("\"" + target.path + "\"", system_dir_, env(), exists());
                } catch (const std::exception& ex) {
                    log_warning("Could not read the shortcut " + path + ": " + ex.what());
                    e.command = path;
                    e.image = std::string();  // a broken shortcut starts nothing that can be named
                }
            } else {
                e.command = path;
                e.image = path;
            }
            entries_.push_back(std::move(e));
        }
    }

    void read_startup_folders() {
        const std::string data = p_.environment_variable("ProgramData").value_or("C:\\ProgramData");
        read_startup_folder(data + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", kMachineScope);
        std::vector<std::string> seen;
        auto profile_folder = [&](const std::string& profile, const std::string& scope) {
            for (const std::string& s : seen)
                if (same_path(s, profile)) return;
            seen.push_back(profile);
            read_startup_folder(profile + kStartupBelowProfile, scope);
        };
        profile_folder(p_.profile_dir(), own_scope_);
        for (const auto& [sid, profile] : profiles_) profile_folder(profile, scope_of(sid));
    }

    void read_winlogon() {
        try {
            auto key = p_.reg_open(Hive::LocalMachine, kWinlogon);
            for (const char* name : {"Shell", "Userinit", "Taskman"}) {
                const auto v = one_text(key->setting(name));
                if (!v) continue;
                // Userinit lists its programs with commas between them.
                std::string_view list = *v;
                while (!list.empty()) {
                    const auto comma = list.find(',');
                    const std::string one(list.substr(0, comma));
                    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
                    if (one.find_first_not_of(' ') == std::string::npos) continue;
                    Entry e;
                    e.location = std::string("HKLM\\") + kWinlogon;
                    e.name = name;
                    e.command = one;
                    entries_.push_back(std::move(e));
                }
            }
        } catch (const std::exception& e) {
            warn(std::string("HKLM\\") + kWinlogon, e);
        }
    }

    void read_app_init() {
        for (const char* path : {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                                 "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Windows"}) {
            try {
                auto key = p_.reg_open(Hive::LocalMachine, path);
                const auto load = key->setting("LoadAppInit_DLLs");
                if (!load || !load->number || *load->number == 0) continue;  // Windows loads none of them
                const auto dlls = one_text(key->setting("AppInit_DLLs"));
                if (!dlls) continue;
                std::string one;
                auto flush = [&] {
                    if (!one.empty()) {
                        Entry e;
                        e.location = std::string("HKLM\\") + path;
                        e.name = "AppInit_DLLs";
                        e.command = one;
                        entries_.push_back(std::move(e));
                    }
                    one.clear();
                };
                for (const char c : *dlls) {
                    if (c == ',' || c == ' ') flush();
                    else one += c;
                }
                flush();
            } catch (const std::exception& e) {
                warn(std::string("HKLM\\") + path, e);
            }
        }
    }

    void read_debuggers() {
        try {
            auto key = p_.reg_open(Hive::LocalMachine, kDebuggers);
            const std::uint32_t n = key->subkey_count();
            for (std::uint32_t i = 0; i < n; ++i) {
                try {
                    const std::string program = key->subkey_name_at(i);
                    const auto debugger = one_text(key->open_subkey(program)->setting("Debugger"));
                    if (!debugger || debugger->empty()) continue;
                    Entry e;
                    e.location = std::string("HKLM\\") + kDebuggers + "\\" + program;
                    e.name = program;
                    e.command = *debugger;
                    entries_.push_back(std::move(e));
                } catch (const std::exception& ex) {
                    warn(std::string("HKLM\\") + kDebuggers + " #" + std::to_string(i), ex);
                }
            }
        } catch (const std::exception& e) {
            warn(std::string("HKLM\\") + kDebuggers, e);
        }
    }

    // A task file found below the task store's folder, or a folder of it
    // that could not be listed, in the order the store is walked.
    struct TaskFile {
        std::string path;
        std::string name;
        bool unlisted = false;  // a folder whose listing failed, with `error`
        std::exception_ptr error;  // why it could not be read
        std::optional<TaskDefinition> task;
        bool too_large = false;
    };

    void list_task_folder(const std::string& folder, std::vector<TaskFile>& found) {
        std::vector<DirEntry> listed;
        try {
            listed = p_.list_dir(folder);
        } catch (const std::exception&) {
            TaskFile failed;
            failed.path = folder;
            failed.unlisted = true;
            failed.error = std::current_exception();
            found.push_back(std::move(failed));
            return;
        }
        for (const DirEntry& f : listed) {
            const std::string path = join_path(folder, f.name);
            if (f.is_dir) {
                list_task_folder(path, found);
                continue;
            }
            TaskFile file;
            file.path = path;
            file.name = f.name;
            found.push_back(std::move(file));
        }
    }

    // Each definition is read and parsed on one of a few threads, and what
    // was found is told in the store's order.
    void read_tasks() {
        const std::string root = join_path(system_dir_, "Tasks");
        if (!p_.dir_exists(root)) return;
        std::vector<TaskFile> files;
        list_task_folder(root, files);
        parallel_for<int>(files.size(), kTaskReadingThreads, [&](int&, std::size_t i) {
            TaskFile& file = files[i];
            if (file.unlisted) return;
            try {
                const std::string bytes = p_.read_file_limited(file.path, kTaskFileLimit + 1);
                if (bytes.size() > kTaskFileLimit) file.too_large = true;
                else file.task = parse_task_definition(bytes);
            } catch (const std::exception&) {
                file.error = std::current_exception();
            }
        });
        for (const TaskFile& file : files) {
            if (file.error) {
                try {
                    std::rethrow_exception(file.error);
                } catch (const std::exception& e) {
                    warn(file.path, e);
                }
                continue;
            }
            if (file.too_large) {
                log_warning("The task file " + file.path + " is over " + std::to_string(kTaskFileLimit >> 20) +
                            " MB, larger than any task definition, and was not read.");
                continue;
            }
            if (!file.task) {
                log_warning("The task file " + file.path + " holds no task definition.");
                continue;
            }
            const std::string task_path = file.path.substr(root.size());  // "\Folder\Name", as the scheduler names it
            for (const TaskAction& action : file.task->actions) {
                Entry e;
                e.location = "Task Scheduler " + task_path;
                e.name = file.name;
                if (!file.task->author.empty()) e.name += " (by " + file.task->author + ")";
                if (file.task->hidden) e.name += " (hidden)";
                e.command = action.arguments.empty() ? action.command : action.command + " " + action.arguments;
                if (!action.command.empty() && action.command.front() != '"' && action.command.find(' ') != std::string::npos)
                    e.image = resolve_image_path("\"" + action.command + "\"", system_dir_, env(), exists());
                e.scope = file.task->user_id.empty() ? kMachineScope : file.task->user_id;
                e.enabled = file.task->enabled;
                entries_.push_back(std::move(e));
            }
        }
    }

    void read_services() {
        try {
            auto services = p_.reg_open(Hive::LocalMachine, kServices);
            const std::uint32_t n = services->subkey_count();
            for (std::uint32_t i = 0; i < n; ++i) {
                std::string name;
                try {
                    name = services->subkey_name_at(i);
                    auto service = services->open_subkey(name);
                    const auto image = one_text(service->setting("ImagePath"));
                    const auto type = service->setting("Type");
                    if (!image || !type || !type->number) continue;
                    // Drivers (1, 2) and services of their own or shared processes (0x10, 0x20).
                    if ((*type->number & 0x33) == 0) continue;
                    const bool driver = (*type->number & 0x3) != 0;
                    std::string resolved = resolve_image_path(*image, system_dir_, env(), exists());
                    if (is_below(resolved, windows_dir_)) continue;
                    const auto start = service->setting("Start");
                    const auto account = one_text(service->setting("ObjectName"));
                    Entry e;
                    e.location = std::string("HKLM\\") + kServices + "\\" + name;
                    e.name = name + " (" + (driver ? "driver" : "service") +
                             (start && start->number ? ", start " + service_start_word(static_cast<std::uint32_t>(*start->number)) : std::string()) +
                             (account ? ", " + *account : std::string()) + ")";
                    e.command = *image;
                    e.image = std::move(resolved);
                    e.enabled = !(start && start->number && *start->number == 4);
                    entries_.push_back(std::move(e));
                } catch (const std::exception& ex) {
                    warn(std::string("HKLM\\") + kServices + "\\" + name, ex);
                }
            }
        } catch (const std::exception& e) {
            warn(std::string("HKLM\\") + kServices, e);
        }
    }

    bool there(const std::string& path, bool folder) {
        const std::string key = ascii_lower(path) + (folder ? "|folder" : "|file");
        const auto known = there_.find(key);
        if (known != there_.end()) return known->second;
        return there_.emplace(key, folder ? p_.dir_exists(path) : p_.file_exists(path)).first->second;
    }

    // A file's or folder's access list, read once per scan; nullopt when it cannot be read.
    const std::optional<FileAccess>& access_of(const std::string& path) {
        const std::string key = ascii_lower(path);
        const auto known = access_.find(key);
        if (known != access_.end()) return known->second;
        std::optional<FileAccess> read;
        try {
            read = p_.file_access(path);
        } catch (const std::exception& e) {
            log_warning("Could not read who may change " + path + ": " + e.what());
        }
        return access_.emplace(key, std::move(read)).first->second;
    }

    // The image file and the folder it lies in; a missing file could be put
    // there by whoever may write to the nearest folder that exists.
    // Each file and folder is looked for once (after the verifications: a
    // file gone since is judged by its folder), however many entries and
    // images name it.
    std::string writable_of(const std::string& path, bool machine_wide) {
        std::vector<std::string> targets;
        if (there(path, false)) targets.push_back(path);
        std::string folder = parent_folder(path);
        while (!there(folder, true) && folder.find('\\') != std::string::npos) folder = parent_folder(folder);
        if (there(folder, true)) targets.push_back(folder);
        if (targets.empty()) return "Unknown";  // nothing of it there to read
        bool unknown = false;
        for (const std::string& target : targets) {
            const std::optional<FileAccess>& access = access_of(target);
            if (!access) unknown = true;
            else if (grants_write_to_non_admins(*access, machine_wide)) return "Yes";
        }
        return unknown ? "Unknown" : "No";
    }

    // Each file is verified once per scan, however many entries name it (in
    // any letter case), and only when it is there. The files are verified
    // side by side, each thread with a verifier of its own; what they found
    // is logged afterwards, in the entries' order.
    void verify_images() {
        std::vector<std::string> verified;  // the existing images, each once, in the entries' order
        for (const Entry& e : entries_) {
            const std::string key = ascii_lower(*e.image);
            if (images_.count(key) != 0) continue;
            ImageFacts& f = images_[key];
            f.exists = !e.image->empty() && p_.file_exists(*e.image);
            if (f.exists) verified.push_back(*e.image);
        }
        struct Verified {
            std::optional<FileSignature> signature;
            std::string error;
        };
        std::vector<Verified> found(verified.size());
        parallel_for<std::unique_ptr<SignatureVerifier>>(
            verified.size(), kVerifyingThreads, [&](std::unique_ptr<SignatureVerifier>& verifier, std::size_t i) {
                try {
                    if (!verifier) verifier = p_.signature_verifier();
                    found[i].signature = verifier->verify(verified[i]);
                } catch (const std::exception& e) {
                    found[i].error = e.what();
                }
            });
        for (std::size_t i = 0; i < verified.size(); ++i) {
            ImageFacts& f = images_[ascii_lower(verified[i])];
            if (found[i].signature) {
                f.signature = signature_word(*found[i].signature);
                f.signer = found[i].signature->signer;
            } else {
                // Gone since it was listed, or locked: never called unsigned.
                log_warning("Could not verify the signature of " + verified[i] + ": " + found[i].error);
            }
        }
    }

    // Who may replace an image depends on whom the entry runs for, so it is kept by both.
    const std::string& writable_for(const std::string& image, bool machine_wide) {
        const std::string key = ascii_lower(image) + (machine_wide ? "|machine" : "|user");
        const auto known = writable_.find(key);
        if (known != writable_.end()) return known->second;
        return writable_.emplace(key, image.empty() ? std::string("Unknown") : writable_of(image, machine_wide))
            .first->second;
    }

    Record row_of(const Entry& e) {
        const std::string& image = *e.image;
        const ImageFacts& f = images_.at(ascii_lower(image));
        const std::string& writable = writable_for(image, e.scope == kMachineScope);
        std::string status = "Healthy";
        if (names_remote_access_tool(e.command)) {
            status = "ALERT: Remote-access tool";
            if (!e.judged_by_startup) raise(rules::kAutostartRemoteAccess, {escape_controls(e.location), escape_controls(e.name)});
        } else if (f.exists && f.signature == "Unsigned" && writable == "Yes") {
            status = "ALERT: Unsigned in a user-writable place";
            raise(rules::kAutostartUnsignedWritable, {escape_controls(image)});
        } else if (!image.empty() && !f.exists) {
            status = "ALERT: Image missing";
        }
        return Record{{column::kLocation, escape_controls(e.location)},
                      {column::kEntry, escape_controls(e.name)},
                      {column::kCommand, escape_controls(e.command)},
                      {column::kImagePath, escape_controls(image)},
                      {column::kExists, std::string(f.exists ? "Yes" : "No")},
                      {column::kSigner, escape_controls(f.signer)},
                      {column::kSignature, f.exists ? f.signature : std::string("Unknown")},
                      {column::kUserWritable, writable},
                      {column::kScope, escape_controls(e.scope)},
                      {column::kEnabled, std::string(e.enabled ? "Yes" : "No")},
                      {column::kStatus, status}};
    }

    Platform& p_;
    TrustedRootsOpening* roots_;
    std::string system_dir_, windows_dir_;
    std::string own_sid_, own_scope_ = kAbsentText;
    std::map<std::string, std::string> profiles_;  // SID -> profile folder
    std::vector<Entry> entries_;
    std::map<std::string, ImageFacts> images_;  // by lower-case path
    std::map<std::string, std::string> writable_;  // by lower-case path and whom the entry runs for
    std::map<std::string, std::optional<FileAccess>> access_;  // by lower-case path
    std::map<std::string, bool> there_;  // whether each file or folder exists, by lower-case path and kind
};

}  // namespace

TrustedRootsOpening::TrustedRootsOpening(Platform& p) {
    try {
        thread_ = std::thread([&p] {
            try {
                p.open_trusted_roots();
            } catch (const std::exception&) {
                // The verifications open them again, and say what fails.
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the first verification opens them instead.
    }
}

TrustedRootsOpening::~TrustedRootsOpening() { wait(); }

void TrustedRootsOpening::wait() {
    if (thread_.joinable()) thread_.join();
}

ResultList get_autostarts(TrustedRootsOpening* roots) {
    log_info("Scanning autostart entries...");
    ResultList rows = AutostartProbe(platform(), roots).run();
    log_info("Autostart scan complete.");
    return rows;
}

}  // namespace kolvari
