#include "fleet/fleet.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string_view>

#include "base/files.h"
#include "base/paths.h"
#include "scan/rule_catalogue.h"

namespace kolvari {
namespace {

bool is_result_name(const std::string& name) {
    return name.size() > 5 && ascii_lower(std::string_view(name).substr(name.size() - 5)) == ".json";
}

std::string size_text(std::uint64_t bytes) {
    char buf[32];
    if (bytes >= (1ull << 30))
        std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1ull << 20));
    return buf;
}

std::string too_large(std::uint64_t bytes) {
    return "too large for a scan result (" + size_text(bytes) + "; results above " + size_text(kMaxResultBytes) +
           " are not read)";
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

FleetMachine machine_of(ResultFacts&& f, const std::string& file, std::string_view bytes, ColumnLists& lists) {
    FleetMachine m;
    m.computer = std::move(f.dns_host_name);
    m.file = file;
    m.started = f.started;
    m.utc_offset_minutes = f.utc_offset_minutes;
    m.file_size = bytes.size();
    m.file_hash = fingerprint(bytes);
    m.elevated = f.elevated;
    m.concerns = f.concern_count;
    m.concern_areas = std::move(f.concern_areas);
    m.rules = std::move(f.rules);
    m.figures = std::move(f.figures);
    m.summary = f.summary;
    m.concern_list = f.concerns;
    for (std::size_t s = 0; s < kGatheredSheets.size(); ++s)
        m.sheets[s] =
            MachineSheet{f.sheets[s].rows, f.sheets[s].row_count, lists.index_of(std::move(f.sheets[s].columns))};
    return m;
}

// The newest result of one computer so far.
struct Chosen {
    FleetMachine machine;
    std::int64_t started = 0;  // UTC
};

// A usable result that a newer one of the same computer replaced.
struct Replaced {
    std::string file;
    std::string host_key;
    std::int64_t started = 0;
};

// How many computers break each rule; a rule this program knows is shown as
// its catalogue words it.
std::vector<FleetRule> fleet_rules(const std::vector<FleetMachine>& machines) {
    std::map<std::string, FleetRule> by_id;
    for (const FleetMachine& m : machines)
        for (const auto& [id, seen] : m.rules) {
            FleetRule& r = by_id[id];
            if (r.computers++ > 0) continue;
            r.id = id;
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

std::string scan_time_text(const FleetMachine& m) {
    const CivilTime c = civil(m.started);
    const int offset = m.utc_offset_minutes < 0 ? -m.utc_offset_minutes : m.utc_offset_minutes;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %c%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, m.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return buf;
}

std::uint64_t fingerprint(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::optional<std::string> judge_result(std::string_view bytes, std::optional<ResultFacts>& facts) {
    ResultReading reading = read_result(bytes);
    if (!reading.facts) return reading.problem;
    const std::string& host = reading.facts->dns_host_name;
    if (host.find_first_not_of(" \t") == std::string::npos) return "the computer's DNS host name is empty";
    if (has_control_character(host)) return "the computer's DNS host name holds control characters";
    facts = std::move(reading.facts);
    return std::nullopt;
}

FleetSelection select_fleet(const std::string& folder) {
    Files& fs = files();
    std::vector<DirEntry> entries = fs.list_dir(folder);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });

    FleetSelection out;
    ColumnLists column_lists(out.column_lists);
    std::map<std::string, Chosen> chosen;  // by the host name in lower case
    std::vector<Replaced> replaced;
    for (const DirEntry& e : entries) {
        if (e.is_dir || !is_result_name(e.name)) continue;
        auto skip = [&](std::string reason) { out.skipped.push_back(FleetSkip{e.name, std::move(reason)}); };
        if (e.size > kMaxResultBytes) {
            skip(too_large(e.size));
            continue;
        }
        std::string bytes;
        try {
            bytes = fs.read_file(join_path(folder, e.name));
        } catch (const std::exception& error) {
            skip(std::string("could not be read: ") + error.what());
            continue;
        }
        if (bytes.size() > kMaxResultBytes) {  // it grew after the folder was listed
            skip(too_large(bytes.size()));
            continue;
        }
        std::optional<ResultFacts> facts;
        if (auto problem = judge_result(bytes, facts)) {
            skip(std::move(*problem));
            continue;
        }

        const std::string key = ascii_lower(facts->dns_host_name);
        const std::int64_t started = facts->started_utc_micros();
        auto [it, fresh] = chosen.try_emplace(key);
        Chosen& best = it->second;
        if (!fresh && started < best.started) {
            replaced.push_back(Replaced{e.name, key, started});
            ++best.machine.earlier_scans;
            continue;
        }
        // Files come in name order, so of two scans with the same start the later name wins.
        std::size_t earlier = 0;
        if (!fresh) {
            replaced.push_back(Replaced{best.machine.file, key, best.started});
            earlier = best.machine.earlier_scans + 1;
        }
        best.machine = machine_of(std::move(*facts), e.name, bytes, column_lists);
        best.machine.earlier_scans = earlier;
        best.started = started;
    }

    for (const Replaced& r : replaced) {
        const Chosen& best = chosen.at(r.host_key);
        out.skipped.push_back(
            FleetSkip{r.file, (r.started == best.started ? "the same scan of " : "an earlier scan of ") +
                                  best.machine.computer + "; " + best.machine.file + " is used"});
    }
    out.machines.reserve(chosen.size());
    for (auto& [key, c] : chosen) out.machines.push_back(std::move(c.machine));
    std::sort(out.machines.begin(), out.machines.end(), [](const FleetMachine& a, const FleetMachine& b) {
        if (a.concerns != b.concerns) return a.concerns > b.concerns;
        const std::string la = ascii_lower(a.computer), lb = ascii_lower(b.computer);
        return la != lb ? la < lb : a.computer < b.computer;
    });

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
    out.rules = fleet_rules(out.machines);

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
