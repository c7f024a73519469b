#include "run/options.h"

#include <optional>

#include "base/texts.h"
#include "base/version.h"
#include "run/repairs.h"

namespace kolvari {
namespace {

// One row per accepted option. takes_value decides whether parse_options consumes a value or
// refuses one.
struct OptionInfo {
    const char* name;
    bool takes_value;
};

constexpr OptionInfo kOptions[] = {
    {"scan", false},    {"fleet", true},       {"out", true},      {"format", true},  {"stamp", false},
    {"quiet", false},   {"oneline", false},    {"help", false},    {"version", false}, {"compare", true},
    {"baseline", true}, {"since", true},       {"stale-after", true}, {"expect", true},
    {"db", true},       {"repair", true}, {"policy", true},
};

// The most days --since and --stale-after take: a hundred years.
constexpr int kMaxDays = 36500;

// Turns the text of a day count into a number, or throws with the option's name and the text as
// typed. "30" gives 30; "-1", "7d" and "36501" are refused.
int parse_days(const std::string& name, const std::string& value) {
    // At most five digits reach std::stoi, so the largest number it sees is 99999 and it cannot
    // overflow. A minus sign, a space or a decimal point fails the digit test.
    const bool digits = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
    // -1 marks text that is not a plain number, so the range check below refuses it with the same
    // message as a number that is too large.
    const int days = digits ? std::stoi(value) : -1;
    if (days < 0 || days > kMaxDays)
        throw UsageError(name + " takes a whole number of days from 0 to " + std::to_string(kMaxDays) + ", not '" +
                         value + "'.");
    return days;
}

// "--out=X" and "/out:X" carry their value; "-h", "/?" are the usual help.
struct Parsed {
    // Lower case and without its prefix; "h" and "?" have already become "help".
    std::string name;
    // Empty optional when no separator was typed. "--out=" holds an empty string instead, which
    // parse_options reports as a missing value.
    std::optional<std::string> inline_value;
};

// Returns nullopt for an argument that does not look like an option, including a lone "/" or "-".
// It does not check that the name exists; the callers look it up in kOptions.
std::optional<Parsed> split_option(const std::string& arg) {
    std::string body;
    char separator = '=';
    // The double dash is tested first, since "--out" also starts with a single dash and would
    // otherwise keep one in its name.
    if (arg.rfind("--", 0) == 0) {
        body = arg.substr(2);
    } else if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-')) {
        body = arg.substr(1);
        if (arg[0] == '/') separator = ':';
    } else {
        return std::nullopt;
    }
    Parsed p;
    // The first separator ends the name, so later ones stay in the value: "/out:C:\Reports" gives
    // "out" and "C:\Reports". The slash form also takes "=", while the dash forms split at "="
    // only.
    const std::size_t at = body.find_first_of(separator == ':' ? ":=" : "=");
    p.name = ascii_lower(body.substr(0, at));
    if (at != std::string::npos) p.inline_value = body.substr(at + 1);
    if (p.name == "?" || p.name == "h") p.name = "help";
    return p;
}

// Tells whether the next argument starts another option or is a value. Only names in kOptions
// count, so a path such as "/srv/scans" can follow --fleet as its value although it begins with a
// slash.
bool is_option(const std::string& arg) {
    const auto parsed = split_option(arg);
    if (!parsed) return false;
    for (const OptionInfo& s : kOptions)
        if (parsed->name == s.name) return true;
    return false;
}

ReportFormats parse_formats(const std::string& value) {
    ReportFormats f{false, false, false};
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = value.find(',', from);
        const std::string word = ascii_lower(value.substr(from, comma == std::string::npos ? comma : comma - from));
        if (word == "xlsx")
            f.xlsx = true;
        else if (word == "json")
            f.json = true;
        else if (word == "ndjson")
            f.ndjson = true;
        else
            throw UsageError("--format takes xlsx, json, ndjson or a list of them such as xlsx,json, not '" + value + "'.");
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return f;
}

// A value of spaces alone names no file or folder: Windows would take it for
// the current folder, or fail with a message that names no option.
void require_name(const char* option, const std::optional<std::string>& value, const char* what) {
    if (value && value->find_first_not_of(" \t") == std::string::npos)
        throw UsageError(std::string(option) + " needs " + what + "; '" + *value + "' is blank.");
}

}  // namespace

Options parse_options(const std::vector<std::string>& args, const std::string& program) {
    Options o;
    bool scan = false, help = false, version = false;
    std::optional<std::string> out, format, fleet, compare, compare_after, baseline, since, stale_after, expect, db,
        repair, policy;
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
        else if (n == "baseline")
            set_once(baseline);
        else if (n == "since")
            set_once(since);
        else if (n == "stale-after")
            set_once(stale_after);
        else if (n == "expect")
            set_once(expect);
        else if (n == "db")
            set_once(db);
        else if (n == "repair") {
            // One repair a run: a script that lists two would not learn which one failed.
            if (repair) throw UsageError("--repair is given twice: run one repair at a time.");
            repair = value;
        }
        else if (n == "policy")
            set_once(policy);
        else if (n == "compare") {
            set_once(compare);
            // The newer result follows the older one.
            if (i + 1 >= args.size() || is_option(args[i + 1]) || args[i + 1].empty())
                throw UsageError("--compare needs two result files: OLD.json NEW.json.");
            value = args[++i];
            set_once(compare_after);
        }
    }

    // A script that adds --help or --version to a scan gets neither what it
    // asked for nor a scan: say so rather than quietly drop the rest.
    if ((help || version) && args.size() > 1) {
        const std::string alone = help ? "--help" : "--version";
        throw UsageError(alone + " stands alone: run " + program + " " + alone + " without other options.");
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
    if (compare && (scan || fleet)) throw UsageError("--compare cannot be used with --scan or --fleet.");
    if (repair && (scan || fleet || compare))
        throw UsageError("--repair cannot be used with --scan, --fleet or --compare.");
    if (!scan && !fleet && !compare && !repair) {
        if (args.empty()) return o;
        throw UsageError("Say what to do: --scan, --fleet FOLDER, --compare OLD NEW or --repair NAME.");
    }
    if (baseline && !scan) throw UsageError("--baseline goes with --scan only.");
    if (policy && !scan && !fleet) throw UsageError("--policy goes with --scan or --fleet only.");
    require_name("--policy", policy, "a file name");
    o.policy_file = policy.value_or("");
    if ((since || stale_after || expect || db) && !fleet)
        throw UsageError(std::string(since ? "--since" : stale_after ? "--stale-after" : expect ? "--expect" : "--db") +
                         " goes with --fleet only.");
    if (repair) {
        const Repair* known = find_repair(*repair);
        if (known == nullptr) throw UsageError("--repair takes " + repair_names() + ", not '" + *repair + "'.");
        if (format || stamp)
            throw UsageError(std::string(format ? "--format" : "--stamp") + " does not go with --repair.");
        o.mode = Mode::Repair;
        o.repair = known->name;
    } else if (fleet) {
        if (format) throw UsageError("--format goes with --scan or --compare only.");
        if (stamp) throw UsageError("--stamp goes with --scan only.");
        if (oneline) throw UsageError("--oneline goes with --scan or --repair only.");
        require_name("--fleet", fleet, "a folder name");
        require_name("--expect", expect, "a file name");
        o.mode = Mode::Fleet;
        o.fleet_folder = *fleet;
        if (since) o.since_days = parse_days("--since", *since);
        if (stale_after) o.stale_after_days = parse_days("--stale-after", *stale_after);
        o.expect_file = expect.value_or("");
        o.db_file = db.value_or("");
    } else if (compare) {
        if (stamp) throw UsageError("--stamp goes with --scan only.");
        if (out) throw UsageError("--out goes with --scan, --fleet or --repair only.");
        if (oneline) throw UsageError("--oneline goes with --scan or --repair only.");
        const std::string word = ascii_lower(format.value_or("text"));
        if (word != "text" && word != "json")
            throw UsageError("--format takes text or json with --compare, not '" + *format + "'.");
        require_name("--compare", compare, "two result files");
        require_name("--compare", compare_after, "two result files");
        o.mode = Mode::Compare;
        o.compare_before = *compare;
        o.compare_after = *compare_after;
        o.json_output = word == "json";
    } else {
        o.mode = Mode::Scan;
        if (format) o.formats = parse_formats(*format);
        if (baseline && !o.formats.json && !o.formats.ndjson)
            throw UsageError("--baseline needs the JSON result or the events: --format json, ndjson or a list with either.");
        require_name("--baseline", baseline, "a file name");
        o.baseline = baseline.value_or("");
    }
    require_name("--out", out, o.mode == Mode::Fleet ? "a file name" : "a folder name");
    o.out = out.value_or("");
    o.stamp = stamp;
    o.quiet = quiet;
    o.oneline = oneline;
    return o;
}

std::string usage_text(const std::string& program) {
    const bool window = program == kWindowProgram;
    // "  kolvari.exe ARGS", its meaning from the 40th column (on a line of its own when ARGS are long).
    auto line = [&program](const std::string& args, const std::string& what) {
        std::string text = "  " + program + (args.empty() ? "" : " " + args);
        if (text.size() + 2 > 39)
            text += "\n" + std::string(39, ' ');
        else
            text.resize(39, ' ');
        return text + what + "\n";
    };
    std::string text = std::string(kProgramName) + " " + VERSION + "\n\nUsage:\n";
    text += line("", window ? "open the window"
                            : std::string("print this usage (") + kWindowProgram + " is the window)");
    text += line("--scan [options]", "scan this PC without a window, then exit");
    text += line("--fleet FOLDER [options]", "one workbook over the scan results in FOLDER");
    text += line("--compare OLD.json NEW.json [--format text|json]", "what changed from one scan result to another");
    text += line("--repair NAME [--out FOLDER] [--quiet|--oneline]", "run one of the window's repairs, then exit");
    text += line("--help | --version", "");
    text += R"text(
Scan options:
  --out FOLDER      where the reports and the diagnostic log go (created when
                    missing; a UNC path such as \\server\share\kolvari works).
                    The log there is kolvari_debug_{computer}.log (stamped
                    like the reports with --stamp), so PCs sharing a folder
                    keep their own. Default: the Desktop of the account that
                    runs the program, with kolvari_debug.log.
  --format LIST     xlsx, json, ndjson or a list of them such as
                    xlsx,json,ndjson (default xlsx): the dashboard workbook
                    Kolvari_Dashboard_{computer}.xlsx, the result
                    Kolvari_Result_{computer}.json and the events, one JSON
                    object a line, Kolvari_Events_{computer}.ndjson.
  --stamp           add the scan's local start time to the file names
                    (..._{computer}_{yyyyMMdd-HHmmss}.xlsx), so that repeated
                    scans accumulate instead of replacing each other.
  --quiet           print nothing but errors.
  --oneline         print exactly one line: "no concerns", or the number of
                    concerns and each of them ("2 concerns: Security: ...;
                    Firmware: ..."), at most 2,048 characters; for detection
                    scripts that keep one line of output. Changes are not
                    in it: the JSON result and the fleet workbook hold them.
  --baseline FILE   with the JSON result or the events: compare the scan with this accepted
                    result instead of the previous scan's in the folder.
  --policy FILE     a policy (JSON, see the README): rules turned off,
                    thresholds moved, findings accepted. An accepted concern
                    is printed as ACCEPTED: and does not count for the exit
                    code nor for --oneline.

  A scan with its JSON result or its events is compared with the previous
  result of this computer in the folder (the file it replaces, or with
  --stamp the newest earlier stamped one): one CHANGE: line per change, a
  "changes" member in the JSON, a change event per change and a Changes
  sheet in the workbook.

Fleet options:
  --out FILE        the fleet workbook (default: FOLDER\Kolvari_Fleet.xlsx);
                    never a file the roll-up reads, nor one not ending in .xlsx.
  --since DAYS      Changes: from the newest scan that started at least DAYS
                    days less half a day before each computer's newest
                    (default: the scan before it).
  --stale-after DAYS  a computer whose newest scan is older is stale
                    (default 7); stale computers are listed as not reporting.
  --expect FILE     the computers that should report, one DNS or network
                    name a line; those without a usable result are listed.
  --db FILE         also write the roll-up as a SQLite database: a table per
                    sheet, and every row of each computer's newest scan.
  --policy FILE     judge every result's concerns by this policy instead of
                    the one each scan was given.

Compare options:
  --format text|json  one line per change (default), or the change list as JSON.

Repair options (administrator rights needed):
  NAME              the command of the window's button: sfc (sfc /scannow),
                    dism (DISM /Online /Cleanup-Image /RestoreHealth),
                    network-reset (netsh winsock reset, then ipconfig
                    /flushdns), dhcp (the first enabled network adapter to
                    DHCP, with netsh), wmi-restart (Restart-Service winmgmt)
                    or wmi-verify (winmgmt /verifyrepository).
  --out FOLDER      where the diagnostic log goes: kolvari_repair_{computer}.log
                    (default: the Desktop's kolvari_debug.log).
  --quiet           print nothing but errors.
  --oneline         print exactly one line: the outcome ("sfc: done", "sfc:
                    done, restart needed", "sfc: failed (...)") and the
                    tool's last line.
  The tool's lines go to standard output and to the log as they come. A
  command still running after its deadline (3 hours for sfc and DISM, less
  for the others), or stopped with Ctrl+C, is ended with what it started.

Options are case-insensitive; /scan, -scan and --scan are the same, and a value
may follow as --out=X, /out:X or as the next argument. Results go to standard
output; errors (a wrong command line, a failed scan, an unusable folder) go to
standard error.

Exit codes:
  0  done, no concerns (--compare: no change)
  1  done, concerns found (for --fleet on at least one PC, a computer not
     reporting or one flagged; for --compare changes found; for --repair
     done, and the computer needs a restart to finish)
  2  the scan or the fleet workbook failed, no report is claimed; for
     --compare a file cannot be used; for --repair it failed, was stopped,
     or ran without administrator rights
  3  the command line is wrong (for --fleet also an --out it refuses)

Run as an administrator for full results: without elevation several probes
read as locked or denied. A management agent or scheduled task that runs the
program as SYSTEM scans with SYSTEM's own per-user data (its HKCU Run key, no
browser extensions) and has no Desktop anyone sees: give it --out, for example
a shared folder that collects every PC's results.
)text";
    if (window)
        text += std::string("\nkolvari.exe is a window program: the prompt does not wait for it. In scripts use\n") +
                kConsoleProgram + ", the same program for the console, or from cmd.exe\n" +
                "\"start /wait kolvari.exe --scan ...\" and from PowerShell \"Start-Process -Wait\".\n";
    return text;
}

}  // namespace kolvari
