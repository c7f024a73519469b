// kolvari-fleet: the fleet roll-up on a Linux machine that collects the PCs'
// scan results, e.g. the file server behind the shared folder.
//   kolvari-fleet FOLDER [--out FILE] [--quiet]
// Exit codes as kolvari.exe --fleet: 0 no concerns, 1 concerns on at least one
// PC, 2 the fleet workbook could not be written, 3 bad command line.
#include <cstdio>
#include <string>
#include <vector>

#include "posix/posix_files.h"
#include "run/fleet_run.h"

namespace {

constexpr const char* kUsage = "Usage: kolvari-fleet FOLDER [--out FILE] [--quiet]";

void print_to(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
}

void print_line(const std::string& line) { print_to(stdout, line); }
void print_error(const std::string& line) { print_to(stderr, line); }

// The same options as kolvari.exe --fleet, with the folder given first.
kolvari::Options parse(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty() || args[0][0] == '-')
        throw kolvari::UsageError(args.empty() ? "Name the folder that holds the scan results."
                                               : "Name the folder first, not '" + args[0] + "'.");
    std::vector<std::string> rest{"--fleet", args[0]};
    rest.insert(rest.end(), args.begin() + 1, args.end());
    const kolvari::Options options = kolvari::parse_options(rest);
    if (options.mode != kolvari::Mode::Fleet)
        throw kolvari::UsageError("Only --out FILE and --quiet go with a folder.");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        print_line(kUsage);
        print_line("Writes FOLDER/Kolvari_Fleet.xlsx (or FILE) over the scan results in FOLDER.");
        print_line("Exit codes: 0 no concerns, 1 concerns on at least one PC, 2 failed, 3 bad command line.");
        return kolvari::kExitClean;
    }
    kolvari::Options options;
    try {
        options = parse(args);
    } catch (const kolvari::UsageError& e) {
        print_error(std::string("ERROR: ") + e.what());
        print_error(kUsage);
        return kolvari::kExitUsage;
    }
    kolvari::posix::PosixFiles files;
    kolvari::set_files(&files);
    return kolvari::run_fleet(options, {print_line, print_error});
}
