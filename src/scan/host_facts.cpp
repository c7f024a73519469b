// The host facts that no probe reads for its own rules, each read on its own
// so that one that fails leaves only its own facts absent.
#include <exception>
#include <functional>

#include "base/diag_log.h"
#include "base/platform.h"
#include "scan/facts.h"

namespace kolvari {
namespace {

constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";

// The first instance of a WMI class with the named properties, or nothing when it has none.
std::optional<WmiObject> first_instance(const std::string& cls, const std::vector<std::string>& properties) {
    const auto cursor = platform().wmi_connect("")->list(cls, properties);
    WmiObject obj;
    if (!cursor->next(obj)) return std::nullopt;
    return obj;
}

// Runs one read; a failure is logged and leaves its facts as they are.
void read_part(const char* what, const std::function<void()>& read) {
    try {
        read();
    } catch (...) {
        log_warning(std::string("Could not read ") + what + ": " + current_error());
    }
}

}  // namespace

ScanFacts scan_facts;

std::optional<std::string> machine_id_of(std::string_view guid) {
    if (guid.size() != 36) return std::nullopt;
    std::string id(guid);
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'A' && c <= 'F') {
            id[i] = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return id;
}

void read_host_facts(ScanFacts& facts) {
    log_info("Reading host facts...");
    read_part("the operating system's name", [&] {
        if (const auto os = first_instance("Win32_OperatingSystem", {"Caption", "OSArchitecture"})) {
            facts.os_caption = os->text("Caption");
            facts.os_architecture = os->text("OSArchitecture");
        }
    });
    read_part("the operating system's edition",
              [&] { facts.os_edition = platform().reg_open(Hive::LocalMachine, kCurrentVersionKey)->string_value("EditionID"); });
    read_part("the machine GUID", [&] {
        const std::string guid = platform().reg_open(Hive::LocalMachine, kCryptographyKey)->string_value("MachineGuid");
        facts.machine_id = machine_id_of(guid);
        if (!facts.machine_id)
            log_warning("The machine GUID '" + escape_controls(guid) + "' is not a GUID, so the scan has no machine id.");
    });
    read_part("the serial number", [&] {
        if (const auto bios = first_instance("Win32_BIOS", {"SerialNumber"})) facts.serial_number = bios->text("SerialNumber");
    });
    read_part("the domain and the signed-in user", [&] {
        if (const auto system = first_instance("Win32_ComputerSystem", {"Domain", "UserName"})) {
            // Both are read before either is kept, so a bad value keeps neither.
            const auto domain = system->text("Domain");
            const auto user = system->text("UserName");
            facts.domain = domain;
            facts.user = user;
        }
    });
    // On its own: a WMI without the property (Wine's) refuses the whole query.
    read_part("whether the PC is joined to a domain", [&] {
        if (const auto system = first_instance("Win32_ComputerSystem", {"PartOfDomain"}))
            facts.part_of_domain = system->boolean("PartOfDomain");
    });
    read_part("the IP addresses", [&] { facts.ip_addresses = platform().ip_addresses(); });
}

}  // namespace kolvari
