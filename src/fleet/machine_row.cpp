#include "fleet/machine_row.h"

#include <stdexcept>

#include "base/static_text.h"
#include "fleet/result_file.h"
#include "scan/host_figures.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

constexpr double kBytesPerGiB = 1073741824.0;
constexpr double kSecondsPerDay = 86400.0;

// The figures of a Machines row: the facts of a version-2 result, else what
// the Summary's texts say.
void add_figures(MachineRow& r) {
    std::optional<double> free_gb, total_gb;
    if (const auto& f = r.m.figures) {
        if (f->ram_bytes) r.ram_gb = *f->ram_bytes / kBytesPerGiB;
        if (f->uptime_seconds) r.uptime_days = *f->uptime_seconds / kSecondsPerDay;
        r.celsius = f->temperature_celsius;
        if (f->c_free_bytes) free_gb = *f->c_free_bytes / kBytesPerGiB;
        if (f->c_total_bytes) total_gb = *f->c_total_bytes / kBytesPerGiB;
    } else {
        if (const auto& v = r.value("Total RAM")) r.ram_gb = ram_gigabytes_of(*v);
        if (const auto& v = r.value("Uptime")) r.uptime_days = uptime_days_of(*v);
        if (const auto& v = r.value("Temperature")) r.celsius = celsius_of(*v);
        if (const auto& v = r.value("C: Space"))
            if (const auto disk = disk_gigabytes_of(*v)) {
                free_gb = disk->free;
                total_gb = disk->total;
            }
    }
    r.c_free_gb = free_gb;
    // The share needs both sizes and a total above zero: 50 free of 200 gives 0.25, while a total
    // of 0 leaves it unset.
    if (free_gb && total_gb && *total_gb > 0) r.c_free_share = *free_gb / *total_gb;
}

// How bad a check's Status is, for the worst of several rows.
int severity(std::string_view status) {
    if (status.rfind("ALERT: ", 0) == 0) return 3;
    if (status == "Unknown") return 2;
    if (status == "OK") return 1;
    return 0;  // N/A, or a text of a newer program
}

void add_checks(SaxWorkspace& workspace, MachineRow& r, std::string_view bytes) {
    for (const Record& row : read_rows(workspace, bytes, r.m.sheet_rows[sheet_index(sheet::kChecks)])) {
        const std::string check = row.text(column::kCheck), status = row.text(column::kStatus);
        for (std::size_t i = 0; i < kHeadlineChecks.size(); ++i) {
            const HeadlineCheck& h = kHeadlineChecks[i];
            const bool matches = h.prefix ? check.rfind(h.check, 0) == 0 : check == h.check;
            if (matches && (!r.checks[i] || severity(status) > severity(*r.checks[i]))) r.checks[i] = status;
        }
    }
}

// As Windows documents its flags, and the antivirus rule's text writes them: 0x41000.
std::string hex_text(std::uint32_t value) {
    std::string out(text_format::Hex::length(value), '0');
    text_format::Hex::write(value, out.data());
    return out;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : ", ") + t;
    return out;
}

void add_facts(MachineRow& r) {
    const auto& f = r.m.figures;
    if (!f) return;
    if (f->boot_time) r.last_boot = try_parse_iso8601(*f->boot_time);
    if (f->ip_addresses) r.ip_addresses = joined(*f->ip_addresses);
    if (!f->antivirus) return;
    std::vector<std::string> names, states;
    for (const AntivirusFact& a : *f->antivirus) {
        names.push_back(a.name.value_or("(no name)"));
        std::string state = a.healthy ? "Healthy" : "ALERT: Check Status";
        if (!a.healthy && a.product_state) state += " (productState " + hex_text(*a.product_state) + ")";
        states.push_back(std::move(state));
    }
    r.antivirus = names.empty() ? std::string("none listed") : joined(names);
    if (!states.empty()) r.antivirus_state = joined(states);
}

}  // namespace

const std::optional<std::string>& MachineRow::value(std::string_view label) const {
    for (std::size_t i = 0; i < kMachineValues.size(); ++i)
        if (label == kMachineValues[i]) return values[i];
    throw std::logic_error("no Machines value " + std::string(label));
}

std::optional<std::string> figure_text(const FleetMachine& m, std::optional<std::string> MachineFigures::*member) {
    return m.figures ? (*m.figures).*member : std::nullopt;
}

MachineRow machine_row(SaxWorkspace& workspace, const FleetMachine& m, std::string_view bytes) {
    MachineRow r{m, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    auto& values = r.values;
    read_summary(workspace, bytes, m.summary, [&](const std::string& label, std::optional<std::string> value) {
        for (std::size_t i = 0; i < kMachineValues.size(); ++i)
            if (label == kMachineValues[i] && !values[i]) values[i] = std::move(value);
    });
    add_figures(r);
    add_facts(r);
    add_checks(workspace, r, bytes);
    return r;
}

}  // namespace kolvari
