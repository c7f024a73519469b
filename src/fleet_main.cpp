// kolvari-fleet: the fleet roll-up on a Linux machine that collects the PCs'
// scan results, e.g. the file server behind the shared folder.
//   kolvari-fleet FOLDER [--out FILE] [--since DAYS] [--stale-after DAYS] [--expect FILE] [--db FILE] [--quiet]
//   kolvari-fleet --compare OLD.json NEW.json [--format text|json]
// Exit codes as kolvari.exe --fleet and --compare.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "posix/posix_files.h"
#include "base/texts.h"
#include "run/compare_run.h"
#include "run/fleet_run.h"

namespace {

constexpr const char* kUsage =
    "Usage: kolvari-fleet FOLDER [--out FILE] [--since DAYS] [--stale-after DAYS] [--expect FILE] [--db FILE] [--quiet]\n"
    "       kolvari-fleet --compare OLD.json NEW.json [--format text|json]";

// Writes by length, so a NUL inside the line does not cut it short, and adds the line's end
// itself.
void print_to(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
}

void print_line(const std::string& line) { print_to(stdout, line); }
void print_error(const std::string& line) { print_to(stderr, line); }

// The same options as kolvari.exe --fleet, with the folder given first, or --compare.
kolvari::Options parse(const std::vector<std::string>& args) {
    // Only the first argument can choose a comparison, in any letter case; the arguments then go
    // to parse_options() unchanged.
    if (!args.empty() && kolvari::ascii_lower(args[0]) == "--compare") {
        const kolvari::Options options = kolvari::parse_options(args);
        if (options.mode != kolvari::Mode::Compare) throw kolvari::UsageError("--compare takes two result files.");
        return options;
    }
    // The emptiness test has to come first, as the others read args[0]. A folder whose name begins
    // with a dash must be given as, say, ./-scans.
    if (args.empty() || args[0].empty() || args[0][0] == '-')
        throw kolvari::UsageError(args.empty() ? "Name the folder that holds the scan results."
                                               : "Name the folder first, not '" + args[0] + "'.");
    // The folder becomes the value after --fleet: `/srv/scans --quiet` is parsed as `--fleet
    // /srv/scans --quiet`. Copying starts at the second argument because the first is already in
    // place.
    std::vector<std::string> rest{"--fleet", args[0]};
    rest.insert(rest.end(), args.begin() + 1, args.end());
    const kolvari::Options options = kolvari::parse_options(rest);
    if (options.mode != kolvari::Mode::Fleet)
        throw kolvari::UsageError("Only --out, --since, --stale-after, --expect, --db and --quiet go with a folder.");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        print_line(kUsage);
        print_line("Writes FOLDER/Kolvari_Fleet.xlsx (or FILE) over the scan results in FOLDER,");
        print_line("and with --db FILE the same roll-up as a SQLite database.");
        print_line("With --compare, one line per change from OLD to NEW (or JSON with --format json).");
        print_line("Exit codes: 0 no concerns (no change), 1 concerns on at least one PC or a PC not reporting");
        print_line("(changes found), 2 failed (a file cannot be used), 3 bad command line.");
        return kolvari::kExitClean;
    }
    kolvari::Options options;
    try {
        options = parse(args);
    } catch (const kolvari::UsageError& e) {
        print_error(kolvari::escape_controls(std::string("ERROR: ") + e.what()));
        print_error(kUsage);
        return kolvari::kExitUsage;
    }
    kolvari::posix::PosixFiles files;
    kolvari::set_files(&files);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (options.mode == kolvari::Mode::Compare) return kolvari::run_compare(options, {print_line, print_error}, now);
    return kolvari::run_fleet(options, {print_line, print_error}, now);
}
