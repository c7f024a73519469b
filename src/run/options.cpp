#include "run/options.h"

#include <optional>

#include "base/texts.h"
#include "base/version.h"

namespace kolvari {
namespace {

struct OptionInfo {
    const char* name;
    bool takes_value;
};

constexpr OptionInfo kOptions[] = {
    {"scan", false},  {"fleet", true},  {"out", true},   {"format", true},
    {"stamp", false}, {"quiet", false}, {"oneline", false}, {"help", false}, {"version", false},
};

// "--out=X" and "/out:X" carry their value; "-h", "/?" are the usual help.
struct Parsed {
    std::string name;
    std::optional<std::string> inline_value;
};

std::optional<Parsed> split_option(const std::string& arg) {
    std::string body;
    char separator = '=';
    if (arg.rfind("--", 0) == 0) {
        body = arg.substr(2);
    } else if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-')) {
        body = arg.substr(1);
        if (arg[0] == '/') separator = ':';
    } else {
        return std::nullopt;
    }
    Parsed p;
    const std::size_t at = body.find_first_of(separator == ':' ? ":=" : "=");
    p.name = ascii_lower(body.substr(0, at));
    if (at != std::string::npos) p.inline_value = body.substr(at + 1);
    if (p.name == "?" || p.name == "h") p.name = "help";
    return p;
}

bool is_option(const std::string& arg) {
    const auto parsed = split_option(arg);
    if (!parsed) return false;
    for (const OptionInfo& s : kOptions)
        if (parsed->name == s.name) return true;
    return false;
}

ReportFormats parse_formats(const std::string& value) {
    ReportFormats f{false, false};
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = value.find(',', from);
        const std::string word = ascii_lower(value.substr(from, comma == std::string::npos ? comma : comma - from));
        if (word == "xlsx")
            f.xlsx = true;
        else if (word == "json")
            f.json = true;
        else
            throw UsageError("--format takes xlsx, json or xlsx,json, not '" + value + "'.");
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return f;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    bool scan = false, help = false, version = false;
    std::optional<std::string> out, format, fleet;
    bool stamp = false, quiet = false, oneline = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto parsed = split_option(args[i]);
        if (!parsed) throw UsageError("Unexpected argument '" + args[i] + "'.");
        const OptionInfo* info = nullptr;
        for (const OptionInfo& s : kOptions)
            if (parsed->name == s.name) info = &s;
        if (info == nullptr) throw UsageError("Unknown option '" + args[i] + "'.");
        const std::string name = std::string("--") + info->name;

        std::string value;
        if (info->takes_value) {
            if (parsed->inline_value) {
                value = *parsed->inline_value;
            } else if (i + 1 < args.size() && !is_option(args[i + 1])) {
                value = args[++i];
            } else {
                throw UsageError(name + " needs a value.");
            }
            if (value.empty()) throw UsageError(name + " needs a value.");
        } else if (parsed->inline_value) {
            throw UsageError(name + " takes no value.");
        }

        auto set_once = [&](std::optional<std::string>& slot) {
            if (slot && *slot != value) throw UsageError(name + " is given twice with different values.");
            slot = value;
        };
        const std::string n = info->name;
        if (n == "scan")
            scan = true;
        else if (n == "help")
            help = true;
        else if (n == "version")
            version = true;
        else if (n == "stamp")
            stamp = true;
        else if (n == "quiet")
            quiet = true;
        else if (n == "oneline")
            oneline = true;
        else if (n == "out")
            set_once(out);
        else if (n == "format")
            set_once(format);
        else if (n == "fleet")
            set_once(fleet);
    }

    if (help) {
        o.mode = Mode::Help;
        return o;
    }
    if (version) {
        o.mode = Mode::Version;
        return o;
    }
    if (scan && fleet) throw UsageError("--scan and --fleet cannot be used together.");
    if (!scan && !fleet) {
        if (args.empty()) return o;
        throw UsageError("Say what to do: --scan or --fleet FOLDER.");
    }
    if (fleet) {
        if (format) throw UsageError("--format goes with --scan only.");
        if (stamp) throw UsageError("--stamp goes with --scan only.");
        if (oneline) throw UsageError("--oneline goes with --scan only.");
        o.mode = Mode::Fleet;
        o.fleet_folder = *fleet;
    } else {
        o.mode = Mode::Scan;
        if (format) o.formats = parse_formats(*format);
    }
    o.out = out.value_or("");
    o.stamp = stamp;
    o.quiet = quiet;
    o.oneline = oneline;
    return o;
}

std::string usage_text() {
    return std::string(kProgramName) + " " + VERSION +
           R"(

Usage:
  kolvari.exe                          open the window
  kolvari.exe --scan [options]         scan this PC without a window, then exit
  kolvari.exe --fleet FOLDER [--out FILE]
                                       one workbook over the scan results in FOLDER
  kolvari.exe --help | --version

Scan options:
  --out FOLDER      where the reports and the diagnostic log go (created when
                    missing; a UNC path such as \\server\share\kolvari works).
                    The log there is kolvari_debug_{computer}.log (stamped
                    like the reports with --stamp), so PCs sharing a folder
                    keep their own. Default: the Desktop of the account that
                    runs the program, with kolvari_debug.log.
  --format LIST     xlsx, json or xlsx,json (default xlsx): the dashboard
                    workbook Kolvari_Dashboard_{computer}.xlsx and the result
                    Kolvari_Result_{computer}.json.
  --stamp           add the scan's local start time to the file names
                    (..._{computer}_{yyyyMMdd-HHmmss}.xlsx), so that repeated
                    scans accumulate instead of replacing each other.
  --quiet           print nothing but errors.
  --oneline         print exactly one line: "no concerns", or the number of
                    concerns and each of them ("2 concerns: Security: ...;
                    Firmware: ..."), at most 2,048 characters; for detection
                    scripts that keep one line of output.

Fleet options:
  --out FILE        the fleet workbook (default: FOLDER\Kolvari_Fleet.xlsx).

Options are case-insensitive; /scan, -scan and --scan are the same, and a value
may follow as --out=X, /out:X or as the next argument. Results go to standard
output; errors (a wrong command line, a failed scan, an unusable folder) go to
standard error.

Exit codes:
  0  done, no concerns
  1  done, concerns found (on at least one PC, for --fleet)
  2  the scan or the fleet workbook failed; no report is claimed
  3  the command line is wrong

Run as an administrator for full results: without elevation several probes
read as locked or denied. A management agent or scheduled task that runs the
program as SYSTEM scans with SYSTEM's own per-user data (its HKCU Run key, no
browser extensions) and has no Desktop anyone sees: give it --out, for example
a shared folder that collects every PC's results.

From cmd.exe use "start /wait kolvari.exe --scan ..." and from PowerShell
"Start-Process -Wait" or a pipe ("kolvari.exe --scan | Out-Host"), so that the
prompt waits for the scan and its exit code.
)";
}

}  // namespace kolvari
