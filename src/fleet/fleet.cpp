#include "fleet/fleet.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <set>
#include <string_view>

#include "base/files.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "fleet/central_policy.h"
#include "fleet/fast_sax.h"
#include "fleet/identity.h"
#include "fleet/scan_file.h"
#include "fleet/trust.h"
#include "report/changes.h"
#include "scan/rule_catalogue.h"

namespace kolvari {
namespace {

std::string size_text(std::uint64_t bytes) {
    char buf[32];
    if (bytes >= (1ull << 30))
        std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1ull << 20));
    return buf;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, C2 80..C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// Column lists are few (one per program version, as a rule): each is kept once.
class ColumnLists {
public:
    explicit ColumnLists(std::vector<std::vector<std::string>>& lists) : lists_(lists) {}
    std::size_t index_of(std::vector<std::string>&& columns) {
        const auto [it, fresh] = index_.try_emplace(columns, lists_.size());
        if (fresh) lists_.push_back(std::move(columns));
        return it->second;
    }

private:
    std::vector<std::vector<std::string>>& lists_;
    std::map<std::vector<std::string>, std::size_t> index_;
};

FleetMachine machine_of(ResultFacts&& f, const std::string& file, std::uint64_t size, std::uint64_t hash,
                        ColumnLists& lists, const CentralPolicy& central, const Rejudged& rejudged) {
    FleetMachine m;
    m.computer = std::move(f.dns_host_name);
    m.network_name = std::move(f.computer_name);
    m.file = file;
    m.started = f.started;
    m.utc_offset_minutes = f.utc_offset_minutes;
    m.file_size = size;
    m.file_hash = hash;
    m.elevated = f.elevated;
    judge_concerns(m, f, central, rejudged);
    m.figures = std::move(f.figures);
    m.summary = f.summary;
    m.concern_list = f.concerns;
    m.sheet_rows = f.sheet_rows;
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s)
        m.sheets[s] =
            MachineSheet{f.sheets[s].rows, f.sheets[s].row_count, lists.index_of(std::move(f.sheets[s].columns))};
    return m;
}

// A result of a computer as the top of its file shows it.
struct Candidate {
    std::string file;
    std::int64_t started = 0;  // UTC
    std::string host, network;  // as written
    bool listed = false;       // found unusable, and listed under Skipped
};

bool usable_host(const std::string& host) {
    return host.find_first_not_of(" \t") != std::string::npos && !has_control_character(host);
}

// A file's bytes, or nullopt after `skip` was told why not.
std::optional<std::string> read_whole(Files& fs, const std::string& folder, const std::string& name,
                                      const std::function<void(std::string)>& skip) {
    std::string bytes;
    try {
        bytes = fs.read_file_limited(join_path(folder, name), kMaxResultBytes + 1);
    } catch (const std::bad_alloc&) {
        throw;  // no fault of the file's: the run cannot go on
    } catch (const std::exception& error) {
        skip(std::string("could not be read: ") + error.what());
        return std::nullopt;
    }
    if (bytes.size() > kMaxResultBytes) {  // it grew after the folder was listed
        skip(too_large(std::nullopt));
        return std::nullopt;
    }
    return bytes;
}

// What a file in the folder says of itself before it is read in full: whose
// scan of when it is, or why it is not used.
struct Listed {
    std::optional<std::string> problem;
    std::string host, network, started_text;
    std::int64_t started = 0;  // UTC
    std::optional<std::string> machine_id;
    std::optional<std::int64_t> boot_utc;
};

Listed look_at(SaxWorkspace& workspace, const DirEntry& e, Files& fs, const std::string& folder) {
    Listed l;
    auto skip = [&](std::string reason) { l.problem = std::move(reason); };
    if (auto hidden = hidden_file(e.name)) {
        skip(std::move(*hidden));
        return l;
    }
    if (e.size > kMaxResultBytes) {
        skip(too_large(e.size));
        return l;
    }
    std::optional<ResultHead> head;
    try {
        head = read_result_head(fs.read_file_head(join_path(folder, e.name), kResultHeadBytes));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Read in full below, which tells what is wrong.
    }
    if (head && usable_host(head->dns_host_name) && !head->computer_name.empty()) {
        l.host = std::move(head->dns_host_name);
        l.network = std::move(head->computer_name);
        l.started_text = std::move(head->scan_started);
        l.started = head->started_utc_micros();
        l.machine_id = std::move(head->machine_id);
        l.boot_utc = head->boot_utc_micros;
        return l;
    }
    const std::optional<std::string> bytes = read_whole(fs, folder, e.name, skip);
    if (!bytes) return l;
    std::optional<ResultFacts> facts;
    if (auto problem = judge_result(workspace, *bytes, facts)) {
        skip(std::move(*problem));
        return l;
    }
    l.host = std::move(facts->dns_host_name);
    l.network = std::move(facts->computer_name);
    l.started_text = std::move(facts->scan_started);
    l.started = facts->started_utc_micros();
    if (facts->figures) {
        l.machine_id = std::move(facts->figures->machine_id);
        if (facts->figures->boot_time)
            if (const auto t = try_parse_iso8601(*facts->figures->boot_time))
                l.boot_utc = utc_micros(t->local, t->utc_offset_minutes);
    }
    return l;
}

// The first of `scans` from `from` on that reads in full as a usable result,
// with its bytes and, when `for_comparing`, the scan as the comparison takes
// it; those that do not are listed under Skipped on the way.
struct Usable {
    std::size_t at = 0;
    std::string bytes;
    ResultFacts facts;
    ComparedScan compared;
};

std::optional<Usable> first_usable(SaxWorkspace& workspace, std::vector<Candidate>& scans, std::size_t from,
                                   bool for_comparing, Files& fs, const std::string& folder,
                                   const FleetRequest& request, std::vector<FleetSkip>& skipped) {
    for (std::size_t i = from; i < scans.size(); ++i) {
        Candidate& c = scans[i];
        auto skip = [&](std::string reason) {
            skipped.push_back(FleetSkip{c.file, std::move(reason)});
            c.listed = true;
        };
        std::optional<std::string> bytes = read_whole(fs, folder, c.file, skip);
        if (!bytes) continue;
        std::optional<ResultFacts> facts;
        ComparedScan compared;
        if (auto problem = judge_result(workspace, *bytes, facts, for_comparing ? &compared : nullptr)) {
            skip(std::move(*problem));
            continue;
        }
        // The top of the file was believed; the whole file may have been replaced since.
        if (auto problem = distrust(c.file, claim_of(*facts), request.now_utc_micros)) {
            skip(std::move(*problem));
            continue;
        }
        return Usable{i, std::move(*bytes), std::move(*facts), std::move(compared)};
    }
    return std::nullopt;
}

// What one computer's scans come to: its newest usable scan, in facts (its
// rows are read again when they are written), and what changed since its
// baseline scan. Made on any thread: it touches only its own computer's scans.
struct Chosen {
    std::optional<std::size_t> newest_at;
    ResultFacts newest;
    std::uint64_t newest_size = 0, newest_hash = 0;
    Rejudged rejudged;  // what the thresholds the fleet's policy moves raise from it
    std::optional<std::size_t> baseline_at;
    LocalTime baseline_started;
    int baseline_utc_offset_minutes = 0;
    std::vector<Change> changes;
    std::vector<FleetSkip> skipped;  // the files found unusable on the way, in the order found
};

Chosen choose(SaxWorkspace& workspace, std::vector<Candidate>& scans, Files& fs, const std::string& folder,
              const FleetRequest& request, const CentralPolicy& central) {
    std::sort(scans.begin(), scans.end(), [](const Candidate& a, const Candidate& b) {
        return newer_scan(a.started, a.file, b.started, b.file);
    });

    Chosen chosen;
    // A computer of one file has no scan to compare with: its newest is only checked.
    std::optional<Usable> newest =
        first_usable(workspace, scans, 0, scans.size() > 1, fs, folder, request, chosen.skipped);
    if (!newest) return chosen;
    chosen.newest_at = newest->at;
    chosen.newest_size = newest->bytes.size();
    chosen.newest_hash = fingerprint(newest->bytes);
    chosen.rejudged = judge_thresholds(workspace, newest->bytes, newest->facts, central);
    const std::int64_t started = scans[newest->at].started;

    // The baseline: the scan before, or the newest at least --since days
    // older less half a day, so that last week's scan of a weekly job that
    // started a little later than this one is still a week older.
    // Another file of the same scan is no scan before it.
    std::size_t from = newest->at + 1;
    const std::int64_t latest =
        request.since_days ? started - std::int64_t{*request.since_days} * kMicrosPerDay + kMicrosPerDay / 2 : started;
    while (from < scans.size() && (scans[from].started > latest || scans[from].started == started)) ++from;
    if (const std::optional<Usable> baseline =
            first_usable(workspace, scans, from, true, fs, folder, request, chosen.skipped)) {
        chosen.baseline_at = baseline->at;
        chosen.baseline_started = baseline->facts.started;
        chosen.baseline_utc_offset_minutes = baseline->facts.utc_offset_minutes;
        chosen.changes = compare_scans(baseline->compared, newest->compared);
    }
    chosen.newest = std::move(newest->facts);
    return chosen;
}

void add_flag(FleetMachine& m, const std::string& flag) { m.flag += (m.flag.empty() ? "" : "; ") + flag; }

// The names a computer had before the one its newest scan gives, newest first.
std::string former_names(const FleetMachine& m, const std::vector<Candidate>& scans) {
    std::set<std::pair<std::string, std::string>> seen{{ascii_lower(m.computer), ascii_lower(m.network_name)}};
    std::string names;
    for (const Candidate& c : scans) {
        if (!seen.insert({ascii_lower(c.host), ascii_lower(c.network)}).second) continue;
        // Told by the DNS host name, or the network name where only that changed.
        const std::string& name = ascii_lower(c.host) == ascii_lower(m.computer) ? c.network : c.host;
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// Computers of one DNS host name and different network names: one of them
// may be impersonating another, or a name was given twice. Each stays a
// Machines row of its own, flagged with the others' network names.
void flag_shared_host_names(std::vector<FleetMachine>& machines) {
    std::map<std::string, std::vector<FleetMachine*>> by_host;
    for (FleetMachine& m : machines) by_host[ascii_lower(m.computer)].push_back(&m);
    for (auto& [host, sharing] : by_host) {
        if (sharing.size() < 2) continue;
        for (FleetMachine* m : sharing) {
            std::string others;
            for (const FleetMachine* other : sharing)
                if (other != m) others += (others.empty() ? "" : ", ") + other->network_name;
            add_flag(*m, "its DNS host name is also claimed by " + others +
                             "; one of them may be impersonating the other");
        }
    }
}

// Whether `name` (a DNS or network name, any case) names the machine.
bool names(const std::string& name, const FleetMachine& m) {
    const std::string n = ascii_lower(name), dns = ascii_lower(m.computer);
    return n == dns || n == ascii_lower(m.network_name) || n == dns.substr(0, dns.find('.'));
}

std::vector<NotReporting> not_reporting(const std::vector<FleetMachine>& machines, const FleetRequest& request) {
    std::vector<NotReporting> out;
    std::set<std::string> seen;
    for (const std::string& name : request.expected) {
        if (!seen.insert(ascii_lower(name)).second) continue;
        const bool found = std::any_of(machines.begin(), machines.end(), [&](const FleetMachine& m) { return names(name, m); });
        if (!found) out.push_back(NotReporting{name, "no usable scan result in the folder", std::nullopt});
    }
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const FleetMachine& m = machines[i];
        if (!m.stale) continue;
        out.push_back(NotReporting{m.computer,
                                   "its newest scan is " + number_text(round_places(m.days_since_scan, 1)) +
                                       " days old (stale after " + std::to_string(request.stale_after_days) + " days)",
                                   i});
    }
    return out;
}

// How many computers break each rule; a rule this program knows is shown as
// its catalogue words it.
std::vector<FleetRule> fleet_rules(const std::vector<FleetMachine>& machines, const Policy* policy) {
    std::map<std::string, FleetRule> by_id;
    for (const FleetMachine& m : machines)
        for (const auto& [id, seen] : m.rules) {
            FleetRule& r = by_id[id];
            r.accepted += m.accepted_rules.count(id);
            if (r.computers++ > 0) continue;
            r.id = id;
            r.off = policy != nullptr && policy->off.count(id) != 0;
            if (const Rule* known = rule_by_id(id)) {
                r.area = rule_area(*known);
                r.text = known->text;
            } else {
                r.area = seen.area;
                r.text = seen.text;
            }
        }
    std::vector<FleetRule> rules;
    rules.reserve(by_id.size());
    for (auto& [id, r] : by_id) rules.push_back(std::move(r));
    std::stable_sort(rules.begin(), rules.end(),
                     [](const FleetRule& a, const FleetRule& b) { return a.computers > b.computers; });
    return rules;
}

}  // namespace

std::string too_large(std::optional<std::uint64_t> bytes) {
    return "too large for a scan result (" + (bytes ? size_text(*bytes) + "; " : std::string()) + "results above " +
           size_text(kMaxResultBytes) + " are not read)";
}

bool newer_scan(std::int64_t a_started_utc, const std::string& a_file, std::int64_t b_started_utc,
                const std::string& b_file) {
    return a_started_utc != b_started_utc ? a_started_utc > b_started_utc : a_file > b_file;
}

bool is_result_name(const std::string& name) {
    return name.size() > 5 && ascii_lower(std::string_view(name).substr(name.size() - 5)) == ".json";
}

std::uint64_t fingerprint(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::optional<std::string> judge_result(SaxWorkspace& workspace, std::string_view bytes,
                                        std::optional<ResultFacts>& facts, ComparedScan* compared) {
    ResultReading reading = read_result(workspace, bytes, compared);
    if (!reading.facts) return reading.problem;
    const std::string& host = reading.facts->dns_host_name;
    if (host.find_first_not_of(" \t") == std::string::npos) return "the computer's DNS host name is empty";
    if (has_control_character(host)) return "the computer's DNS host name holds control characters";
    facts = std::move(reading.facts);
    return std::nullopt;
}

FleetSelection select_fleet(const std::string& folder, const FleetRequest& request) {
    Files& fs = files();
    const unsigned threads = thread_count(request.threads);
    std::vector<DirEntry> entries = fs.list_dir(folder);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });

    FleetSelection out;
    ColumnLists column_lists(out.column_lists);
    // Every result believed, in name order, and whose it says it is.
    std::vector<Candidate> believed;
    std::vector<ScanIdentity> identities;
    // The top of every result is read on threads of their own; what they find
    // is taken in name order, as one thread would have found it.
    // Only the results are looked at: the other entries stay empty.
    std::vector<std::optional<Listed>> listed(entries.size());
    parallel_for<SaxWorkspace>(entries.size(), threads, [&](SaxWorkspace& workspace, std::size_t i) {
        if (!entries[i].is_dir && is_result_name(entries[i].name))
            listed[i] = look_at(workspace, entries[i], fs, folder);
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!listed[i]) continue;
        const std::string& name = entries[i].name;
        Listed& l = *listed[i];
        if (!l.problem)
            l.problem = distrust(name, Claim{l.network, l.host, l.started, l.started_text}, request.now_utc_micros);
        if (l.problem)
            out.skipped.push_back(FleetSkip{name, std::move(*l.problem)});
        else {
            identities.push_back(ScanIdentity{l.host, l.network, l.machine_id, l.started, l.boot_utc});
            believed.push_back(Candidate{name, l.started, std::move(l.host), std::move(l.network)});
        }
    }

    // Each computer's scans are read on threads of their own; what they find
    // is taken in the computers' order, as one thread would have found it.
    const std::vector<ComputerScans> identified = computers_of(identities);
    std::vector<std::vector<Candidate>> computers(identified.size());
    for (std::size_t c = 0; c < identified.size(); ++c)
        for (const std::size_t i : identified[c].scans) computers[c].push_back(believed[i]);
    std::vector<Chosen> chosen(computers.size());
    const CentralPolicy central(request.policy, request.now_utc_micros);
    parallel_for<SaxWorkspace>(computers.size(), threads, [&](SaxWorkspace& workspace, std::size_t i) {
        chosen[i] = choose(workspace, computers[i], fs, folder, request, central);
    });

    // Where each computer's Machines row is, for telling clones of each other.
    std::vector<std::optional<std::size_t>> machine_at(computers.size());
    for (std::size_t c = 0; c < computers.size(); ++c) {
        const std::vector<Candidate>& scans = computers[c];
        Chosen& found = chosen[c];
        out.skipped.insert(out.skipped.end(), std::make_move_iterator(found.skipped.begin()),
                           std::make_move_iterator(found.skipped.end()));
        if (!found.newest_at) continue;
        const std::size_t newest_at = *found.newest_at;
        const std::int64_t started = scans[newest_at].started;
        FleetMachine m = machine_of(std::move(found.newest), scans[newest_at].file,
                                    found.newest_size, found.newest_hash, column_lists, central, found.rejudged);
        m.days_since_scan = static_cast<double>(request.now_utc_micros - started) / static_cast<double>(kMicrosPerDay);
        m.stale = m.days_since_scan > request.stale_after_days;
        if (found.baseline_at) {
            m.baseline_file = scans[*found.baseline_at].file;
            m.baseline_started = found.baseline_started;
            m.baseline_utc_offset_minutes = found.baseline_utc_offset_minutes;
            m.changes = std::move(found.changes);
        }

        for (std::size_t i = newest_at + 1; i < scans.size(); ++i) {
            if (scans[i].listed) continue;
            ++m.earlier_scans;
            out.skipped.push_back(FleetSkip{
                scans[i].file, (scans[i].started == started ? "the same scan of " : "an earlier scan of ") + m.computer +
                                   "; " + m.file + " is used" +
                                   (found.baseline_at == i ? "; the Changes sheet compares it with this one" : "")});
        }
        const std::string former = former_names(m, scans);
        if (!former.empty()) add_flag(m, "renamed from " + former);
        machine_at[c] = out.machines.size();
        out.machines.push_back(std::move(m));
    }
    chosen.clear();

    // A machine id on two computers at once: each is told of the others that made a row.
    for (std::size_t c = 0; c < computers.size(); ++c) {
        if (!machine_at[c]) continue;
        std::vector<std::string> names;
        for (const std::size_t other : identified[c].clones)
            if (machine_at[other]) names.push_back(out.machines[*machine_at[other]].computer);
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
        std::string others;
        for (const std::string& name : names) others += (others.empty() ? "" : ", ") + name;
        if (!others.empty())
            add_flag(out.machines[*machine_at[c]],
                     "one machine id on two computers: a cloned image or a spoofed result (also " + others + ")");
    }
    flag_shared_host_names(out.machines);
    std::sort(out.machines.begin(), out.machines.end(), [](const FleetMachine& a, const FleetMachine& b) {
        if (a.concerns != b.concerns) return a.concerns > b.concerns;
        const std::string la = ascii_lower(a.computer), lb = ascii_lower(b.computer);
        if (la != lb) return la < lb;
        const std::string na = ascii_lower(a.network_name), nb = ascii_lower(b.network_name);
        return na != nb ? na < nb : a.computer < b.computer;
    });
    out.not_reporting = not_reporting(out.machines, request);

    // Only results made up to fill the Machines sheet's columns have more areas than it shows.
    std::set<std::string> areas;
    for (const FleetMachine& m : out.machines) {
        bool left_out = false;
        for (const auto& [area, count] : m.concern_areas) {
            if (areas.size() < kMaxFleetAreas || areas.count(area) != 0)
                areas.insert(area);
            else
                left_out = true;
        }
        if (left_out)
            out.skipped.push_back(FleetSkip{m.file, "partly used: concern areas beyond the " +
                                                        std::to_string(kMaxFleetAreas) +
                                                        " that the Machines sheet shows were left out"});
    }
    out.areas.assign(areas.begin(), areas.end());
    out.rules = fleet_rules(out.machines, request.policy);

    // The computer takes the first column of a gathered sheet; a sheet holds
    // LXW_COL_MAX columns in all. Only results made up to fill them get there.
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s) {
        ColumnIndex& union_columns = out.columns[s] = ColumnIndex(LXW_COL_MAX - 1);
        for (const FleetMachine& m : out.machines) {
            bool left_out = false;
            union_columns.begin_row();
            for (const std::string& c : out.column_lists[m.sheets[s].columns])
                left_out = union_columns.column_of(c) == ColumnIndex::kNone || left_out;
            if (left_out)
                out.skipped.push_back(FleetSkip{m.file, std::string("partly used: columns of its ") +
                                                            kGatheredSheets[s] +
                                                            " sheet beyond what one sheet holds were left out"});
        }
    }
    std::stable_sort(out.skipped.begin(), out.skipped.end(),
                     [](const FleetSkip& a, const FleetSkip& b) { return a.file < b.file; });
    return out;
}

}  // namespace kolvari
