// Running processes (Toolhelp) and services (Service Control Manager).
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "win/win_platform.h"

namespace kolvari::win {
namespace {

// Working-set size of one process; nothing when it cannot be opened or read
// (no rights, a protected process, or it has exited since the snapshot).
std::optional<std::uint64_t> resident_bytes(DWORD pid) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) return std::nullopt;
    return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

// Where the service manager keeps each service's configuration; its start type
// is the DWORD value "Start" of the service's own key.
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";

// Walks the services batch by batch with one manager handle. Each service's
// start type is read from its registry key: one local lookup per service.
// Asking the manager instead costs two calls into the manager's process per
// service, and under Wine a search of its whole list for each name, so the
// walk grew with the square of the count. Only a service whose value is
// missing or unusable is asked about through the manager.
class ScmServiceCursor final : public ServiceCursor {
public:
    explicit ScmServiceCursor(UniqueScHandle manager) : manager_(std::move(manager)) {
        // Without the key every service is asked about through the manager.
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ | KEY_WOW64_64KEY, services_key_.put());
    }

    bool next(ServiceEntry& out) override {
        while (index_ >= count_) {
            if (done_) return false;
            fetch_batch();
        }
        const auto* batch = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(batch_.data());
        const ENUM_SERVICE_STATUS_PROCESSW& s = batch[index_++];
        out = ServiceEntry{};
        if (s.lpServiceName != nullptr) out.name = narrow(s.lpServiceName);
        out.display_name = s.lpDisplayName != nullptr ? narrow(s.lpDisplayName) : std::string();
        out.state = s.ServiceStatusProcess.dwCurrentState;
        if (s.lpServiceName != nullptr) {
            out.start_type = registry_start_type(s.lpServiceName);
            if (!out.start_type) out.start_type = manager_start_type(s.lpServiceName);
        }
        return true;
    }

private:
    // The next batch from the manager; sets done_ after the last one.
    void fetch_batch() {
        index_ = 0;
        count_ = 0;
        for (;;) {
            DWORD needed = 0;
            DWORD returned = 0;
            const BOOL ok = ::EnumServicesStatusExW(manager_.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                                    SERVICE_STATE_ALL, batch_.data(), static_cast<DWORD>(batch_.size()),
                                                    &needed, &returned, &resume_, nullptr);
            const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
            if (!ok && error != ERROR_MORE_DATA) throw_win32(error, "EnumServicesStatusExW");
            done_ = ok != FALSE;
            count_ = returned;
            if (returned > 0 || done_) return;
            // Not even one entry fitted: make room for what the manager asked for.
            if (needed <= batch_.size()) throw_win32(error, "EnumServicesStatusExW");
            batch_.resize(needed);
        }
    }

    // The "Start" value of the service's key, when it is there as a DWORD that
    // names a start type; nothing otherwise.
    std::optional<std::uint32_t> registry_start_type(const wchar_t* name) const {
        if (!services_key_) return std::nullopt;
        UniqueHKey key;
        if (::RegOpenKeyExW(services_key_.get(), name, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) !=
            ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = REG_NONE;
        DWORD value = 0;
        DWORD size = sizeof value;
        if (::RegQueryValueExW(key.get(), L"Start", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof value || value > SERVICE_DISABLED)
            return std::nullopt;
        return value;
    }

    // The start type as the manager reports it; nothing when the service is
    // gone since the enumeration or not ours to read.
    std::optional<std::uint32_t> manager_start_type(const wchar_t* name) {
        UniqueScHandle service(::OpenServiceW(manager_.get(), name, SERVICE_QUERY_CONFIG));
        if (!service) return std::nullopt;
        DWORD needed = 0;
        while (!::QueryServiceConfigW(service.get(), config(), static_cast<DWORD>(config_.size()), &needed)) {
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= config_.size()) return std::nullopt;
            config_.resize(needed);
        }
        return config()->dwStartType;
    }

    QUERY_SERVICE_CONFIGW* config() { return reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config_.data()); }

    UniqueScHandle manager_;
    UniqueHKey services_key_;
    // Allocated by operator new, so aligned for the structures written into them.
    std::vector<BYTE> batch_ = std::vector<BYTE>(64 * 1024);
    std::vector<BYTE> config_ = std::vector<BYTE>(8 * 1024);
    DWORD resume_ = 0;
    DWORD count_ = 0;
    DWORD index_ = 0;
    bool done_ = false;
};

}  // namespace

std::vector<ProcessEntry> WinPlatform::list_processes() {
    UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    throw_last_error_if(!snapshot, "CreateToolhelp32Snapshot");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::vector<ProcessEntry> processes;
    if (!::Process32FirstW(snapshot.get(), &entry)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES) return processes;
        throw_win32(error, "Process32FirstW");
    }
    do {
        processes.push_back(ProcessEntry{narrow(entry.szExeFile), resident_bytes(entry.th32ProcessID)});
        entry.dwSize = sizeof entry;
    } while (::Process32NextW(snapshot.get(), &entry));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw_win32(error, "Process32NextW");
    return processes;
}

std::unique_ptr<ServiceCursor> WinPlatform::list_services() {
    UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    throw_last_error_if(!manager, "OpenSCManagerW");
    return std::make_unique<ScmServiceCursor>(std::move(manager));
}

}  // namespace kolvari::win
