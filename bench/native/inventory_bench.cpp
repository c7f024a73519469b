// The five inventory probes on a large in-memory machine and on the same at
// twice and four times the size: each probe's time, the time of the bare reads
// it makes through the seam, and the probe's own share per item. A linear
// probe keeps its own cost per item flat across the three sizes.
//
//   bench_inventory_bench [runs]   (default 7; interleaved, thread CPU time, min and median)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/concerns.h"
#include "bench_util.h"
#include "fake_platform.h"
#include "scan/probes.h"

namespace {

using kolvari::bench::median;
using kolvari::bench::minimum;

using namespace kolvari;

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kChrome = "C:\\Users\\tech\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";
const std::string kEdge = "C:\\Users\\tech\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Extensions";

// CPU time of this thread: the machine is shared, and wall time would count
// the other programs' turns as well.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string manifest(int i) {
    // A realistic manifest of a few kilobytes; every tenth is broken.
    std::string m = "{\"manifest_version\":3,\"name\":\"Extension " + std::to_string(i) +
                    "\",\"version\":\"1.2.3\",\"permissions\":[\"tabs\",\"storage\",\"activeTab\"],"
                    "\"content_scripts\":[";
    for (int k = 0; k < 40; ++k)
        m += std::string(k ? "," : "") + "{\"matches\":[\"https://*.example.com/*\"],\"js\":[\"script" +
             std::to_string(k) + ".js\"],\"run_at\":\"document_idle\"}";
    m += "]}";
    if (i % 10 == 9) m.pop_back();
    return m;
}

void build_machine(twin::FakePlatform& m, int scale) {
    for (int i = 0; i < 2000 * scale; ++i) {
        std::optional<std::uint64_t> bytes = (static_cast<std::uint64_t>(i) * 7919u % 3000u) * 1048576u + 524288u;
        if (i % 50 == 0) bytes.reset();
        m.processes.push_back({"process" + std::to_string(i) + ".exe", bytes});
    }
    for (int i = 0; i < 1000 * scale; ++i)
        m.services.push_back(ServiceEntry{"svc" + std::to_string(i), i % 7 ? "Service " + std::to_string(i) : "",
                                          static_cast<std::uint32_t>(i % 2 ? 4 : 1),
                                          static_cast<std::uint32_t>(i % 5)});
    auto& drivers = m.wmi_class("root\\cimv2", "Win32_PnPSignedDriver");
    for (int i = 0; i < 5000 * scale; ++i)
        drivers.instances.push_back(twin::FakePlatform::object(
            {{"DeviceName", WmiValue::of_text("PCI Express Root Port Device Number " + std::to_string(i))},
             {"DriverVersion", WmiValue::of_text(std::to_string(i % 12) + ".0." + std::to_string(i) + ".1")}}));
    twin::FakeRegKey machine, user;
    for (int i = 0; i < 5000 * scale; ++i) {
        twin::FakeRegKey k;
        if (i % 8) k.values.push_back({"DisplayName", 1, "Program " + std::to_string(i), {}});
        k.values.push_back({"UninstallString", 1, "msiexec /x {" + std::to_string(i) + "}", {}});
        (i % 4 ? machine : user).subkeys.emplace_back("{" + std::to_string(i) + "}", std::move(k));
    }
    m.registry[{Hive::LocalMachine, kUninstall}] = std::move(machine);
    m.registry[{Hive::CurrentUser, kUninstall}] = std::move(user);
    std::vector<DirEntry> chrome, edge;
    for (int i = 0; i < 500 * scale; ++i) {
        const std::string& root = i % 2 ? kEdge : kChrome;
        const std::string id = "ext" + std::to_string(i);
        (i % 2 ? edge : chrome).push_back(DirEntry{id, true, {}});
        m.add_dir(root + "\\" + id, {DirEntry{"1.2.3_0", true, {}}});
        m.add_file(root + "\\" + id + "\\1.2.3_0\\manifest.json", manifest(i));
    }
    m.add_dir(kChrome, chrome);
    m.add_dir(kEdge, edge);
}

void raw_programs(Platform& p) {
    for (Hive h : {Hive::LocalMachine, Hive::CurrentUser}) {
        auto key = p.reg_open(h, kUninstall);
        const std::uint32_t n = key->subkey_count();
        for (std::uint32_t i = 0; i < n; ++i) {
            try {
                key->open_subkey(key->subkey_name_at(i))->string_value("DisplayName");
            } catch (const std::exception&) {
            }
        }
    }
}

void raw_extensions(Platform& p) {
    for (const std::string& root : {kChrome, kEdge})
        for (const DirEntry& e : p.list_dir(root)) {
            const std::string dir = root + "\\" + e.name;
            const auto versions = p.list_dir(dir);
            p.read_file(dir + "\\" + versions.front().name + "\\manifest.json");
        }
}

struct Probe {
    const char* name;
    int items;  // at scale 1
    std::function<void()> probe;
    std::function<void(Platform&)> raw;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::vector<Probe> probes = {
        {"get_processes", 2000, [] { get_processes(); }, [](Platform& p) { p.list_processes(); }},
        {"get_services", 1000, [] { get_services(); }, kolvari::bench::raw_services},
        {"get_drivers", 5000, [] { get_drivers(); }, kolvari::bench::raw_drivers},
        {"get_installed_programs", 5000, [] { get_installed_programs(); }, raw_programs},
        {"get_browser_extensions", 500, [] { get_browser_extensions(); }, raw_extensions},
    };
    kolvari::bench::print_load("before");
    std::printf("%d interleaved runs, thread CPU time (ms); own = probe median - reads median\n", runs);
    std::printf("%-24s %5s %8s %9s %9s %9s %9s %9s %12s\n", "probe", "scale", "items", "probe min", "median",
                "reads min", "median", "own", "own us/item");
    for (const Probe& pr : probes) {
        for (int scale : {1, 2, 4}) {
            twin::FakePlatform machine;
            build_machine(machine, scale);
            twin::ScopedPlatform use(machine);
            const auto times = kolvari::bench::interleaved(runs,
                                                           {[&] {
                                                                master_concerns.clear();
                                                                pr.probe();
                                                            },
                                                            [&] { pr.raw(machine); }},
                                                           thread_cpu_ms);
            const int items = pr.items * scale;
            const double own = median(times[0]) - median(times[1]);
            std::printf("%-24s %5d %8d %9.2f %9.2f %9.2f %9.2f %9.2f %12.3f\n", pr.name, scale, items,
                        minimum(times[0]), median(times[0]), minimum(times[1]), median(times[1]), own,
                        own * 1000.0 / items);
        }
    }
    kolvari::bench::print_load("after");
    return 0;
}
