#include "fake_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/output_lines.h"

namespace kolvari::twin {
namespace {

// An unset error does nothing, so each scripted failure point costs one line at the place where it
// should strike.
void fail_if(const Error& e) {
    if (e) throw PlatformError(*e);
}

class FakeCursor : public WmiCursor {
public:
    FakeCursor(FakePlatform& p, const FakeWmiClass& cls, std::vector<std::string> props, std::string wql,
               std::chrono::milliseconds deadline)
        : p_(p), cls_(cls), props_(std::move(props)), wql_(std::move(wql)), deadline_(deadline) {}
    bool next(WmiObject& out) override {
        if (cls_.hangs) {
            if (deadline_.count() <= 0) {
                // Windows would wait here for ever; the test is told.
                p_.note(p_.wmi_hung_without_deadline, wql_);
                throw PlatformError("the WMI provider of '" + wql_ + "' never answers");
            }
            throw PlatformError(wmi_deadline_error(wql_, deadline_));
        }
        if (cls_.fail_after && index_ >= *cls_.fail_after) throw PlatformError(cls_.fail_after_error);
        if (index_ >= cls_.instances.size()) return false;
        const WmiObject& src = cls_.instances[index_++];
        if (props_.empty()) {
            out = src;
            return true;
        }
        // As WMI does for a named-property query: exactly the requested
        // properties, null where the instance has no value.
        out.properties.clear();
        for (const auto& name : props_) {
            WmiValue v = WmiValue::null();
            for (const auto& [key, value] : src.properties)
                if (key == name) v = value;
            out.properties.emplace_back(name, v);
        }
        return true;
    }

private:
    FakePlatform& p_;
    FakeWmiClass cls_;
    std::vector<std::string> props_;
    std::string wql_;
    std::chrono::milliseconds deadline_;
    std::size_t index_ = 0;
};

class FakeConnection : public WmiConnection {
public:
    FakeConnection(FakePlatform& p, std::string ns) : p_(p), ns_(std::move(ns)) {}
    std::unique_ptr<WmiCursor> list(const std::string& cls, const std::vector<std::string>& props) override {
        std::string joined;
        for (const auto& n : props) joined += (joined.empty() ? "" : ",") + n;
        p_.note(p_.wmi_lists, ns_ + ":" + cls + ":" + joined);
        auto& space = p_.wmi[ns_];
        const auto it = space.classes.find(cls);
        if (it == space.classes.end()) throw PlatformError("Invalid class (0x80041010)");
        fail_if(it->second.list_error);
        // Worded as the real connection words its query.
        std::string wql = "SELECT " + (props.empty() ? std::string("*") : std::string());
        for (std::size_t i = 0; i < props.size(); ++i) wql += (i == 0 ? "" : ", ") + props[i];
        return std::make_unique<FakeCursor>(p_, it->second, props, wql + " FROM " + cls, deadline_);
    }
    std::unique_ptr<WmiCursor> query(const std::string& wql) override {
        p_.note(p_.wmi_query_texts, wql);
        const auto from = wql.find(" FROM ");
        std::string cls = from == std::string::npos ? std::string() : wql.substr(from + 6);
        cls = cls.substr(0, cls.find(' '));
        const auto it = p_.wmi_queries.find(cls);
        if (it == p_.wmi_queries.end()) throw PlatformError("Invalid class (0x80041010)");
        fail_if(it->second.list_error);
        return std::make_unique<FakeCursor>(p_, it->second, std::vector<std::string>{}, wql, deadline_);
    }
    void set_deadline(std::chrono::milliseconds per_query) override { deadline_ = per_query; }

private:
    FakePlatform& p_;
    std::string ns_;
    std::chrono::milliseconds deadline_{0};
};

// A named value of a key read whole, as the real registry reader reads it.
std::optional<RegSetting> setting_of(const FakeRegKey& key, const std::string& name) {
    for (const FakeRegValue& v : key.values) {
        if (v.name != name) continue;
        fail_if(v.read_error);
        // Decoded by the rule the real registry reader keeps (platform.h).
        RegSetting out;
        out.type = v.type;
        switch (static_cast<RegType>(v.type)) {
            case RegType::Dword: out.size = v.size.value_or(4); break;
            case RegType::Qword: out.size = v.size.value_or(8); break;
            case RegType::Sz:
            case RegType::ExpandSz: out.size = v.size.value_or(2 * (v.text.size() + 1)); break;
            case RegType::MultiSz: {
                std::uint64_t bytes = 2;
                for (const auto& line : v.lines) bytes += 2 * (line.size() + 1);
                out.size = v.size.value_or(bytes);
                break;
            }
            default: out.size = v.size.value_or(v.text.size()); break;
        }
        if (out.size > kMaxSettingBytes) return out;
        if ((v.type == static_cast<std::uint32_t>(RegType::Dword) && out.size == 4) ||
            (v.type == static_cast<std::uint32_t>(RegType::Qword) && out.size == 8))
            out.number = v.number;
        else if (v.type == static_cast<std::uint32_t>(RegType::Sz) ||
                 v.type == static_cast<std::uint32_t>(RegType::ExpandSz))
            out.texts = std::vector<std::string>{v.text};
        else if (v.type == static_cast<std::uint32_t>(RegType::MultiSz))
            out.texts = v.lines;
        return out;
    }
    return std::nullopt;
}

class FakeKeyHandle : public RegKey {
public:
    explicit FakeKeyHandle(const FakeRegKey& k) : key_(k) {}
    std::uint32_t value_count() override {
        fail_if(key_.count_error);
        return static_cast<std::uint32_t>(key_.values.size());
    }
    RegValue value_at(std::uint32_t i) override {
        if (i >= key_.values.size()) throw PlatformError("No more data is available.");
        const FakeRegValue& v = key_.values[i];
        fail_if(v.read_error);
        RegValue out{v.name, v.type, std::nullopt};
        if (v.type == static_cast<std::uint32_t>(RegType::Sz) ||
            v.type == static_cast<std::uint32_t>(RegType::ExpandSz))
            out.text = v.text;
        return out;
    }
    std::uint32_t subkey_count() override {
        fail_if(key_.count_error);
        return static_cast<std::uint32_t>(key_.subkeys.size());
    }
    std::string subkey_name_at(std::uint32_t i) override {
        if (i >= key_.subkeys.size()) throw PlatformError("No more data is available.");
        return key_.subkeys[i].first;
    }
    std::unique_ptr<RegKey> open_subkey(const std::string& name) override {
        for (const auto& [sub, key] : key_.subkeys) {
            if (sub != name) continue;
            fail_if(key.open_error);
            return std::make_unique<FakeKeyHandle>(key);
        }
        throw SystemError("The system cannot find the file specified.", Fault::Missing,
                          "The system cannot find the file specified.");
    }
    std::string string_value(const std::string& name) override {
        for (const auto& v : key_.values) {
            if (v.name != name) continue;
            fail_if(v.read_error);
            if (v.type != static_cast<std::uint32_t>(RegType::Sz) &&
                v.type != static_cast<std::uint32_t>(RegType::ExpandSz))
                throw PlatformError("value " + name + " is not a text");
            return v.text;
        }
        throw PlatformError("The system cannot find the file specified.");
    }
    std::optional<RegSetting> setting(const std::string& name) override { return setting_of(key_, name); }

private:

    FakeRegKey key_;
};

class FakeServices : public ServiceCursor {
public:
    FakeServices(std::vector<ServiceEntry> s, std::optional<std::size_t> fail_after)
        : s_(std::move(s)), fail_after_(fail_after) {}
    bool next(ServiceEntry& out) override {
        // As in the WMI cursor, the failure is tested ahead of the end, so services_fail_after 0
        // fails on the very first call.
        if (fail_after_ && i_ >= *fail_after_) throw PlatformError("The handle is invalid.");
        if (i_ >= s_.size()) return false;
        out = s_[i_++];
        return true;
    }

private:
    std::vector<ServiceEntry> s_;
    std::optional<std::size_t> fail_after_;
    std::size_t i_ = 0;
};

}  // namespace

// Owns the open FILE and closes it on destruction. The platform reference is there for the disk
// budget, which all sinks of one platform share.
class HostFileSink : public TextSink {
public:
    HostFileSink(std::FILE* f, FakePlatform& p) : f_(f), p_(p) {}
    ~HostFileSink() override { std::fclose(f_); }
    std::size_t write(const std::string& bytes) override {
        // Asks for room first and writes only what was granted. With 10 bytes left, a 15-byte
        // write stores 10 and returns 10, and the next write returns 0, so callers detect a full
        // disk by a short count.
        const std::size_t room = p_.take_disk_room(bytes.size());
        const std::size_t written = std::fwrite(bytes.data(), 1, room, f_);
        // Flushing on each write puts the bytes on the host at once, where read_file can see them,
        // and turns an error that stdio buffering would have hidden into a count of 0.
        return std::fflush(f_) == 0 ? written : 0;
    }

private:
    std::FILE* f_;
    FakePlatform& p_;
};

// The default boot time lies exactly one day before the default clock, which gives tests a fixed
// uptime.
FakePlatform::FakePlatform() : clock(at(2026, 12, 15, 9, 30, 0)), boot(at(2026, 12, 14, 9, 30, 0)) {}

void FakePlatform::add_dir(const std::string& path, std::vector<DirEntry> entries) {
    dirs[path].entries = std::move(entries);
}

void FakePlatform::add_file(const std::string& path, std::string bytes) { files[path].bytes = std::move(bytes); }

// Maps a Windows path to a host path: with host_root /tmp/t, C:\logs\a.txt becomes
// /tmp/t/logs/a.txt. The drive letter is dropped, so C:\x and D:\x name the same host file.
std::string FakePlatform::host_path(const std::string& path) const {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && p[1] == ':') p = p.substr(2);  // drop a drive letter
    // A path that already starts with host_root is returned as it is, so mapping twice does not
    // add the root twice. With no host_root only the slashes and drive letter change.
    if (host_root.empty() || p.rfind(host_root, 0) == 0) return p;
    return host_root + (p.empty() || p[0] != '/' ? "/" : "") + p;
}

// Check and deduction happen under one lock, so concurrent writers cannot be granted the same
// bytes. An unset disk_room means unlimited space.
std::size_t FakePlatform::take_disk_room(std::size_t wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!disk_room) return wanted;
    const std::size_t taken = std::min(wanted, *disk_room);
    *disk_room -= taken;
    return taken;
}

LocalTime FakePlatform::now() { return clock; }

double FakePlatform::monotonic_seconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (monotonic.empty()) return 0.0;
    // Plays back the scripted readings and then repeats the last one: {1.0, 2.5} yields 1.0, 2.5,
    // 2.5 and so on.
    const double v = monotonic[std::min(monotonic_next_, monotonic.size() - 1)];
    ++monotonic_next_;
    return v;
}

std::unique_ptr<ComApartmentMembership> FakePlatform::com_apartment() {
    struct Membership : ComApartmentMembership {
        explicit Membership(FakePlatform& machine) : machine_(machine) {}
        ~Membership() override {
            std::lock_guard<std::mutex> lock(machine_.mutex_);
            ++machine_.com_uninits;
            machine_.changed_.notify_all();
        }
        FakePlatform& machine_;
    };
    fail_if(com_error);
    std::lock_guard<std::mutex> lock(mutex_);
    ++com_inits;
    return std::make_unique<Membership>(*this);
}

// Takes mutex_ itself, so it must not be called with that lock held; std::mutex is not recursive.
void FakePlatform::note(std::vector<std::string>& record, std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    record.push_back(std::move(entry));
}

std::unique_ptr<WmiConnection> FakePlatform::wmi_connect(const std::string& ns_in) {
    // An empty namespace means the WMI default, and the record and lookup both use the resolved
    // name.
    const std::string ns = ns_in.empty() ? "root\\cimv2" : ns_in;
    note(wmi_connects, ns);
    const auto it = wmi.find(ns);
    if (it == wmi.end()) throw PlatformError("Invalid namespace (0x8004100E)");
    fail_if(it->second.connect_error);
    return std::make_unique<FakeConnection>(*this, ns);
}

namespace {

// The key at `path`: one the registry holds by that path, or one below the
// nearest of them reached through its subkeys; nullptr when there is none.
// A key on the way that cannot be opened fails as Windows fails to open it.
const FakeRegKey* find_key(const std::map<std::pair<Hive, std::string>, FakeRegKey>& registry, Hive hive,
                           const std::string& path) {
    if (const auto it = registry.find({hive, path}); it != registry.end()) return &it->second;
    for (std::size_t cut = path.rfind('\\'); cut != std::string::npos && cut > 0; cut = path.rfind('\\', cut - 1)) {
        const auto it = registry.find({hive, path.substr(0, cut)});
        if (it == registry.end()) continue;
        const FakeRegKey* key = &it->second;
        std::size_t from = cut + 1;
        while (key != nullptr && from <= path.size()) {
            fail_if(key->open_error);
            const std::size_t end = std::min(path.find('\\', from), path.size());
            const std::string name = path.substr(from, end - from);
            const FakeRegKey* below = nullptr;
            for (const auto& [sub, k] : key->subkeys)
                if (sub == name) below = &k;
            key = below;
            from = end + 1;
        }
        return key;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<RegKey> FakePlatform::reg_open(Hive hive, const std::string& path) {
    const FakeRegKey* key = find_key(registry, hive, path);
    if (key == nullptr)
        throw SystemError("The system cannot find the file specified.", Fault::Missing,
                          "The system cannot find the file specified.");
    fail_if(key->open_error);
    return std::make_unique<FakeKeyHandle>(*key);
}

std::optional<RegSetting> FakePlatform::reg_setting(Hive hive, const std::string& path, const std::string& name) {
    const FakeRegKey* key = find_key(registry, hive, path);
    if (key == nullptr) return std::nullopt;
    fail_if(key->open_error);
    return setting_of(*key, name);
}

bool FakePlatform::reg_key_present(Hive hive, const std::string& path) {
    const FakeRegKey* key = find_key(registry, hive, path);
    if (key == nullptr) return false;
    fail_if(key->open_error);
    return true;
}

std::string FakePlatform::account_name(const std::string& sid) {
    const auto it = accounts.find(sid);
    if (it == accounts.end()) throw PlatformError("No mapping between account names and security IDs was done.");
    return it->second;
}

std::string FakePlatform::process_user_sid() {
    fail_if(user_sid_error);
    return user_sid;
}

std::vector<UpdateHistoryEntry> FakePlatform::update_history() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++update_calls_in_;
    changed_.wait(lock, [&] { return !update_hangs || update_answers_; });
    --update_calls_in_;
    ++update_calls_returned_;
    changed_.notify_all();
    lock.unlock();
    fail_if(update_error);
    return update_entries;
}

void FakePlatform::answer_update_history() {
    const std::lock_guard<std::mutex> lock(mutex_);
    update_answers_ = true;
    changed_.notify_all();
}

void FakePlatform::wait_for_update_calls(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return update_calls_returned_ >= calls && com_inits == com_uninits; });
}

FakePlatform::~FakePlatform() {
    if (!update_hangs) return;
    // A call given up may still be in the twin, or in the apartment it joined.
    answer_update_history();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return update_calls_in_ == 0 && com_inits == com_uninits; });
}

namespace {

template <typename Fake>
auto answer_for(const std::map<std::string, Fake>& fakes, const std::string& path) {
    const auto it = fakes.find(path);
    if (it == fakes.end()) throw PlatformError("'" + path + "': The system cannot find the file specified.");
    fail_if(it->second.read_error);
    return it->second.answer;
}

}  // namespace

std::unique_ptr<SignatureVerifier> FakePlatform::signature_verifier() {
    class Verifier final : public SignatureVerifier {
    public:
        explicit Verifier(FakePlatform& p) : p_(p) {}
        FileSignature verify(const std::string& path) override {
            p_.note(p_.signature_reads, path);
            return answer_for(p_.signatures, path);
        }

    private:
        FakePlatform& p_;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++signature_verifiers;
    }
    return std::make_unique<Verifier>(*this);
}

void FakePlatform::open_trusted_roots() {
    ++trusted_root_openings;
    fail_if(trusted_roots_error);
}

FileAccess FakePlatform::file_access(const std::string& path) { return answer_for(access, path); }

ShortcutTarget FakePlatform::read_shortcut(const std::string& path) { return answer_for(shortcuts, path); }

std::optional<std::string> FakePlatform::environment_variable(const std::string& name) {
    // Names are told apart as Windows does, in any letter case.
    for (const auto& [set, value] : environment)
        if (ascii_lower(set) == ascii_lower(name)) return value;
    return std::nullopt;
}

std::string FakePlatform::desktop_dir() {
    fail_if(desktop_error);
    return desktop ? *desktop : join_path(profile, "Desktop");
}

// Answers from the scripted table alone. Folders made through create_directories are found because
// that method adds them to dirs.
bool FakePlatform::dir_exists(const std::string& path) { return dirs.count(path) != 0; }

bool FakePlatform::file_exists(const std::string& path) {
    if (files.count(path) != 0) return true;
    std::error_code ec;
    return !host_root.empty() && std::filesystem::is_regular_file(host_path(path), ec);
}

std::string FakePlatform::full_path(const std::string& path) {
    // Absolute means a drive with a backslash, as in C:\x, or a leading double backslash. Anything
    // else, including C:x, is joined to current_dir.
    const bool absolute = (path.size() >= 3 && path[1] == ':' && path[2] == '\\') || path.rfind("\\\\", 0) == 0;
    return absolute ? path : join_path(current_dir, path);
}

void FakePlatform::fail_in_folder(const char* api, const std::string& path, bool is_folder) const {
    // The folder itself or any folder above it: a share that cannot be
    // reached fails for everything below it.
    std::string folder = is_folder ? path : path.substr(0, path.find_last_of('\\'));
    for (;;) {
        if (const auto it = folder_errors.find(folder); it != folder_errors.end()) {
            static const std::map<std::uint32_t, std::string> kTexts = {
                {5, "Access is denied."},
                {53, "The network path was not found."},
                {112, "There is not enough space on the disk."},
                {1231, "The network location cannot be reached. For information about network troubleshooting, "
                       "see Windows Help."}};
            const auto text = kTexts.find(it->second);
            const std::string words = text == kTexts.end() ? "error " + std::to_string(it->second) : text->second;
            throw_system_error(std::string(api) + " '" + path + "': " + words, fault_of_win32(it->second), words);
        }
        const std::size_t slash = folder.find_last_of('\\');
        if (slash == std::string::npos || slash < 2) return;
        folder.resize(slash);
    }
}

std::string FakePlatform::computer_account() {
    if (!domain_account) throw PlatformError("The specified domain either does not exist or could not be contacted.");
    return *domain_account;
}

void FakePlatform::create_directories(const std::string& path) {
    fail_if(mkdir_error);
    if (dirs.count(path) == 0) fail_in_folder("CreateDirectoryW", path, true);  // an existing one is fine
    // Every folder on the way down exists afterwards, as on Windows.
    for (std::size_t at = path.find('\\', 3);; at = path.find('\\', at + 1)) {
        const std::string part = at == std::string::npos ? path : path.substr(0, at);
        dirs.try_emplace(part);
        if (at == std::string::npos) break;
    }
    if (!host_root.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(host_path(path), ec);
        if (ec) throw PlatformError(ec.message());
    }
}

std::vector<DirEntry> FakePlatform::list_dir(const std::string& path) {
    fail_in_folder("FindFirstFileExW", path, true);
    const auto it = dirs.find(path);
    if (it == dirs.end()) throw PlatformError("The system cannot find the path specified.");
    fail_if(it->second.list_error);
    std::vector<DirEntry> entries = it->second.entries;
    // Files the program wrote there itself (a scan's earlier reports) are on the host.
    std::error_code ec;
    if (!host_root.empty() && std::filesystem::is_directory(host_path(path), ec)) {
        for (const auto& file : std::filesystem::directory_iterator(host_path(path), ec)) {
            const std::string name = file.path().filename().string();
            const bool listed = std::any_of(entries.begin(), entries.end(), [&](const DirEntry& e) { return e.name == name; });
            if (!listed && file.is_regular_file(ec)) entries.push_back(DirEntry{name, false, {}, file.file_size(ec)});
        }
    }
    return entries;
}

std::string FakePlatform::read_at_most(const std::string& path, std::size_t max_bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reads.push_back(FileRead{path, max_bytes});
    }
    const auto it = files.find(path);
    if (it == files.end()) {
        std::error_code ec;
        if (!host_root.empty() && std::filesystem::is_regular_file(host_path(path), ec)) {
            std::ifstream in(host_path(path), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {}).substr(0, max_bytes);
        }
        throw PlatformError("The system cannot find the file specified.");
    }
    fail_if(it->second.read_error);
    return it->second.bytes.substr(0, max_bytes);
}

FileIdentity FakePlatform::file_identity(const std::string& path) {
    fail_if(identity_error);
    struct stat st {};
    if (!host_root.empty() && ::stat(host_path(path).c_str(), &st) == 0)
        return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
    const auto it = files.find(path);
    if (it == files.end()) throw PlatformError("The system cannot find the file specified.");
    constexpr std::uint64_t kHeldHere = ~std::uint64_t{0};  // no device of the host's
    return FileIdentity{kHeldHere, 0, static_cast<std::uint64_t>(std::distance(files.begin(), it))};
}

std::unique_ptr<TextSink> FakePlatform::create_file(const std::string& path) {
    fail_if(create_error);
    fail_in_folder("CreateFileW", path, false);
    const std::string host = host_path(path);
    std::FILE* f = std::fopen(host.c_str(), "wb");
    if (f == nullptr) throw PlatformError("The system cannot find the path specified.");
    return std::make_unique<HostFileSink>(f, *this);
}

bool FakePlatform::create_new_file(const std::string& path) {
    fail_if(create_error);
    fail_in_folder("CreateFileW", path, false);
    const int fd = ::open(host_path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return false;
    throw PlatformError(std::strerror(errno));
}

// Gives the host path for code that opens files through the C library itself and so bypasses
// HostFileSink and its disk budget.
std::string FakePlatform::c_runtime_path(const std::string& path) {
    const std::string host = host_path(path);
    const std::size_t slash = path.find_last_of("\\/");
    // Folders are matched without the trailing separator: C:\logs\a.txt is checked as C:\logs.
    if (slash != std::string::npos && full_folders.count(path.substr(0, slash)) != 0) {
        std::error_code ec;
        std::filesystem::remove(host, ec);
        // On Linux /dev/full opens normally but fails writes with "no space left", which simulates
        // a full disk at write time. The old file is removed first because a symlink cannot be
        // created over an existing name.
        std::filesystem::create_symlink("/dev/full", host, ec);
        if (ec) throw PlatformError(ec.message());
    }
    return host;
}

void FakePlatform::replace_file(const std::string& from, const std::string& to) {
    { note(replaced, from + " -> " + to); }
    fail_if(replace_error);
    if (replace_in_use) throw file_in_use(to, *replace_in_use);
    if (const auto held = held_open.find(to); held != held_open.end()) throw file_in_use(to, held->second);
    std::error_code ec;
    const std::filesystem::file_status target = std::filesystem::status(host_path(to), ec);
    if (std::filesystem::is_regular_file(target)) std::filesystem::permissions(host_path(from), target.permissions(), ec);
    std::filesystem::rename(host_path(from), host_path(to), ec);
    if (ec) throw PlatformError(ec.message());
}

namespace {

class FakeClaim final : public FileClaim {
public:
    FakeClaim(FakePlatform& p, std::string path) : p_(p), path_(std::move(path)) {}
    void replace_with(const std::string& from) override { p_.replace_file(from, path_); }

private:
    FakePlatform& p_;
    std::string path_;
};

}  // namespace

class FakeHold final : public FileHold {
public:
    FakeHold(FakePlatform& p, std::string path) : p_(p), path_(std::move(path)) {}
    ~FakeHold() override {
        std::lock_guard<std::mutex> lock(p_.mutex_);
        p_.held_.erase(path_);
    }

private:
    FakePlatform& p_;
    std::string path_;
};

std::unique_ptr<FileClaim> FakePlatform::claim_file(const std::string& path) {
    if (const auto held = held_open.find(path); held != held_open.end()) throw file_in_use(path, held->second);
    if (!file_exists(path)) return nullptr;
    return std::make_unique<FakeClaim>(*this, path);
}

std::unique_ptr<FileHold> FakePlatform::create_held_file(const std::string& path) {
    if (!create_new_file(path)) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(host_path(path));
    return std::make_unique<FakeHold>(*this, host_path(path));
}

bool FakePlatform::remove_unheld_file(const std::string& path) noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_.count(host_path(path)) != 0) return false;
    }
    std::error_code ec;
    std::filesystem::remove(host_path(path), ec);
    return !ec;
}

// Being noexcept, it discards any error through ec; a missing file is no failure.
void FakePlatform::remove_file(const std::string& path) noexcept {
    std::error_code ec;
    std::filesystem::remove(host_path(path), ec);
}

std::string FakePlatform::temp_dir() {
    fail_if(temp_error);
    return temp;
}

unsigned FakePlatform::usable_processors() { return processors; }

std::vector<ProcessEntry> FakePlatform::list_processes() {
    fail_if(processes_error);
    return processes;
}

std::unique_ptr<ServiceCursor> FakePlatform::list_services() {
    fail_if(services_error);
    return std::make_unique<FakeServices>(services, services_fail_after);
}

CapturedRun FakePlatform::run_capture(const std::string& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the lookup, so calls to programs that are not scripted or fail to start
        // are visible too.
        program_calls.push_back({program, args, timeout});
    }
    const auto it = programs.find(program);
    if (it == programs.end()) throw PlatformError("The system cannot find the file specified.");
    fail_if(it->second.start_error);
    // A hanging program returns at once with the output scripted for it; the timeout is recorded
    // but not waited for.
    if (it->second.hangs) return CapturedRun{1, it->second.output, true};  // the exit status of a stopped program
    return CapturedRun{it->second.exit_code, it->second.output};
}

int FakePlatform::run_wait(const std::string& program, const std::vector<std::string>& args) {
    // Goes through run_capture, so these runs appear in program_calls too, recognisable by the
    // maximum timeout.
    return run_capture(program, args, std::chrono::milliseconds::max()).exit_code;
}

int FakePlatform::run_shell(const std::string& command_line) {
    { note(shell_calls, command_line); }
    fail_if(shell_error);
    const auto it = shell_exit.find(command_line);
    // Commands without a scripted exit code count as successful, so a test lists only those that
    // should fail.
    return it == shell_exit.end() ? 0 : it->second;
}

namespace {

StreamedRun stream_fake(const FakeProgram& program, const OutputLine& line, const std::atomic<bool>& stopped) {
    if (stopped) return StreamedRun{StreamedRun::End::Stopped, 0};
    OutputLines lines([](std::string_view bytes) { return std::string(bytes); }, line);
    lines.feed(program.output);
    lines.finish();
    if (stopped) return StreamedRun{StreamedRun::End::Stopped, 0};
    if (program.hangs) return StreamedRun{StreamedRun::End::TimedOut, 0};
    return StreamedRun{StreamedRun::End::Exited, program.exit_code};
}

}  // namespace

StreamedRun FakePlatform::run_shell_streamed(const std::string& command_line, const OutputLine& line,
                                             std::chrono::milliseconds timeout) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streamed_shell_calls.push_back({command_line, {}, timeout});
    }
    const auto it = shell_programs.find(command_line);
    const FakeProgram program = it == shell_programs.end() ? FakeProgram{} : it->second;
    fail_if(program.start_error);
    return stream_fake(program, line, stopped);
}

StreamedRun FakePlatform::run_streamed(const std::string& program, const std::vector<std::string>& args,
                                       const OutputLine& line, std::chrono::milliseconds timeout) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        program_calls.push_back({program, args, timeout});
    }
    const auto it = programs.find(program);
    if (it == programs.end()) throw PlatformError("The system cannot find the file specified.");
    fail_if(it->second.start_error);
    return stream_fake(it->second, line, stopped);
}

bool FakePlatform::stop_commands() {
    stopped = true;
    return true;
}

std::string FakePlatform::computer_name() {
    fail_if(computer_error);
    return computer;
}

LocalTime FakePlatform::boot_time() {
    fail_if(boot_error);
    return boot;
}

std::uint64_t FakePlatform::total_physical_memory() {
    fail_if(memory_error);
    return memory_bytes;
}

DiskSpace FakePlatform::disk_space(const std::string& root) {
    const auto it = disks.find(root);
    if (it == disks.end()) throw PlatformError("The system cannot find the path specified.");
    return it->second;
}

OsVersion FakePlatform::os_version() {
    fail_if(os_error);
    return os;
}

NetworkConnectivity FakePlatform::network_connectivity() {
    fail_if(connectivity_error);
    return connectivity;
}

std::vector<std::string> FakePlatform::ip_addresses() {
    fail_if(addresses_error);
    return addresses;
}

// Remembers the platform installed before this one; the logic_error from platform() is taken to
// mean there was none.
ScopedPlatform::ScopedPlatform(Platform& p) : previous_(nullptr) {
    try {
        previous_ = &platform();
    } catch (const std::logic_error&) {
        previous_ = nullptr;
    }
    set_platform(&p);
}

// Puts back the earlier platform, or null if there was none. Nested scopes must therefore end in
// reverse order of creation.
ScopedPlatform::~ScopedPlatform() { set_platform(previous_); }

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("kolvari-test-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory returns true only if it made the directory, so a name already taken
        // leads to another random draw and two tests never share a folder.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Deletes the whole tree; the error code overload keeps a failed cleanup from throwing out of
    // the destructor.
    std::filesystem::remove_all(path_, ec);
}

LocalTime at(int y, int mo, int d, int h, int mi, int s, int us) {
    return make_local(CivilTime{y, mo, d, h, mi, s, us});
}

}  // namespace kolvari::twin
