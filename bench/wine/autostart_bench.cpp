// The unattended scan with its Autostart and Software sheets against the
// same scan of a build without them (KOLVARI_BASE_EXE), interleaved, on a
// prefix seeded with ENTRIES autostart values (Run and RunOnce of HKLM, its
// 32-bit view and HKCU, naming IMAGES distinct files, every other one
// signed), TASKS task definitions naming the same files and PROGRAMS
// Uninstall entries (HKLM's two views and HKCU). Every file is verified once
// per scan, so the cost grows with the distinct files, not with the entries.
// Usage: bench_autostart_bench [entries] [tasks] [images] [runs] [programs]
//        (defaults 100 50 20 5 500)
// KOLVARI_EXE: kolvari.exe with the sheets; KOLVARI_BASE_EXE: without them;
// KOLVARI_STUB and KOLVARI_SIGNED: an unsigned and a signed program to copy.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "win/error.h"
#include "win/raii.h"
#include "win/wide.h"
#include "wine_support.h"

using namespace kolvari;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kFolder = "C:\\KolvariBench";
const std::string kTasks = "C:\\windows\\system32\\Tasks\\KolvariBench";
const char* const kUninstallKeys[] = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
const char* const kRunKeys[] = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"};

double scan_ms(const std::string& exe, const std::string& out) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cl = win::widen("\"" + exe + "\" --scan --quiet --format json --out \"" + out + "\"");
    const auto t0 = Clock::now();
    if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + exe + ": " + win::system_message(GetLastError()));
    win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string image(int i) { return kFolder + "\\tool" + std::to_string(i) + ".exe"; }

// Every fifth program is the user's. HKCU has a single Uninstall key, where
// per-user installs register whatever their bitness; the others alternate
// between the machine's two views.
struct ProgramPlace {
    HKEY hive;
    std::string key;
};

ProgramPlace program_place(int i) {
    const bool user = i % 5 == 4;
    return {user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
            std::string(kUninstallKeys[user ? 0 : i % 2]) + "\\KolvariBench" + std::to_string(i)};
}

void seed(int entries, int tasks, int images, int programs) {
    for (int i = 0; i < programs; ++i) {
        const auto [hive, key] = program_place(i);
        winetest::reg_set_text(hive, key, "DisplayName", "Bench Program " + std::to_string(i));
        winetest::reg_set_text(hive, key, "DisplayVersion", std::to_string(i % 7) + ".2." + std::to_string(i));
        winetest::reg_set_text(hive, key, "Publisher", "Bench Publisher " + std::to_string(i % 40));
        winetest::reg_set_text(hive, key, "InstallDate", "202611" + std::to_string(10 + i % 20));
    }
    winetest::make_dirs(kFolder);
    winetest::make_dirs(kTasks);
    for (int i = 0; i < images; ++i)
        if (!CopyFileW(win::widen(winetest::env_path(i % 2 ? "KOLVARI_SIGNED" : "KOLVARI_STUB")).c_str(),
                       win::widen(image(i)).c_str(), FALSE))
            throw std::runtime_error("cannot copy " + image(i));
    for (int i = 0; i < entries; ++i) {
        const HKEY hive = i % 4 == 3 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const char* key = hive == HKEY_CURRENT_USER ? kRunKeys[0] : kRunKeys[i % 3];
        winetest::reg_set_text(hive, key, "Kolvari Bench " + std::to_string(i),
                               "\"" + image(i % images) + "\" --entry " + std::to_string(i));
    }
    for (int t = 0; t < tasks; ++t) {
        const std::string xml = "<?xml version=\"1.0\"?><Task version=\"1.2\"><RegistrationInfo><Author>Bench</Author>"
                                "</RegistrationInfo><Actions><Exec><Command>" + image(t % images) +
                                "</Command><Arguments>--task " + std::to_string(t) + "</Arguments></Exec></Actions></Task>";
        const std::wstring wide = win::widen(xml);
        winetest::write_file(kTasks + "\\Task" + std::to_string(t),
                             std::string("\xFF\xFE", 2) +
                                 std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
    }
}

void unseed(int entries, int programs) {
    for (int i = 0; i < programs; ++i) {
        const auto [hive, key] = program_place(i);
        winetest::reg_delete_tree(hive, key);
    }
    for (int i = 0; i < entries; ++i) {
        const std::string name = "Kolvari Bench " + std::to_string(i);
        for (const char* key : kRunKeys) winetest::reg_delete_value(HKEY_LOCAL_MACHINE, key, name);
        winetest::reg_delete_value(HKEY_CURRENT_USER, kRunKeys[0], name);
    }
    winetest::remove_tree(kTasks);
    winetest::remove_tree(kFolder);
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100;
    const int tasks = argc > 2 ? std::atoi(argv[2]) : 50;
    const int images = argc > 3 ? std::atoi(argv[3]) : 20;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const int programs = argc > 5 ? std::atoi(argv[5]) : 500;
    const std::string with = winetest::env_path("KOLVARI_EXE"), without = winetest::env_path("KOLVARI_BASE_EXE");
    if (with.empty() || without.empty() || images < 1) {
        std::fprintf(stderr, "set KOLVARI_EXE and KOLVARI_BASE_EXE (and KOLVARI_STUB, KOLVARI_SIGNED)\n");
        return 2;
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string out = std::string(temp) + "kolvari-autostart-bench";
    seed(entries, tasks, images, programs);
    std::printf("seeded %d autostart values and %d tasks naming %d files, and %d programs\n", entries, tasks, images,
                programs);
    bench::print_load("before");
    std::vector<double> a, b;
    for (int r = 0; r < runs; ++r) {
        // Each round in the other order, so that neither always runs first.
        if (r % 2 == 0) {
            a.push_back(scan_ms(with, out));
            b.push_back(scan_ms(without, out));
        } else {
            b.push_back(scan_ms(without, out));
            a.push_back(scan_ms(with, out));
        }
        std::printf("round %d: with the two sheets %.1f ms, without %.1f ms\n", r + 1, a.back(), b.back());
    }
    std::printf("with the two sheets:      min %.1f ms, median %.1f ms\n", bench::minimum(a), bench::median(a));
    std::printf("without them:             min %.1f ms, median %.1f ms\n", bench::minimum(b), bench::median(b));
    std::printf("added: %.1f ms at the minimum (%.0f%%), %.1f ms at the median\n", bench::minimum(a) - bench::minimum(b),
                100.0 * (bench::minimum(a) - bench::minimum(b)) / bench::minimum(b), bench::median(a) - bench::median(b));
    bench::print_load("after");
    unseed(entries, programs);
    winetest::remove_tree(out);
    return 0;
}
