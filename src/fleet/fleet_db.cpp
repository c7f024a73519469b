#include "fleet/fleet_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "base/parallel.h"
#include "base/platform_error.h"
#include "base/version.h"
#include "fleet/central_policy.h"
#include "report/changes.h"
#include "report/summary.h"
#include "scan/probes.h"
#include "scan/sheets.h"

namespace kolvari {
namespace {

// ---- The layout -------------------------------------------------------------

// A data sheet's table holds the columns the catalogue gives it, in its
// order, with an index over each column it names. A time is ISO 8601 text in
// UTC ("2026-12-15T08:30:00.000+00:00": one width, so texts sort as times),
// with the scan's offset beside it in utc_offset_minutes. A result with other
// columns gets them added after these (see DataTable), so a query written
// against this layout always works and nothing a result holds is lost.

constexpr const char* kMachineKey = "machine_id";
constexpr const char* kComputer = "computer";
constexpr const char* kOffset = "utc_offset_minutes";
// SQLite checks such a reference only on a connection with foreign keys switched on. The order of
// writing fits it either way: machine() runs the machines row before the rows that point to it.
constexpr const char* kMachineRef = "INTEGER NOT NULL REFERENCES \"machines\" (\"id\")";

struct TableColumn {
    std::string name;
    // Goes into the CREATE TABLE text as it stands, so it has to be valid SQL, with its own quotes
    // around column names.
    std::string declared;  // type and constraints
};

// What create_tables_sql(), create_indexes_sql() and column_names() all work from.
struct Table {
    std::string name;
    std::vector<TableColumn> columns;
    std::vector<std::vector<std::string>> indexes;  // each an index's columns
};

// ---- machines: one row per computer, as the Machines sheet ------------------

class Statement;

// What the bind functions of kMachineColumns read. It refers to the caller's row and lives only
// within one call of machine().
struct MachineCells {
    const MachineRow& r;
    // Worked out once in machine(), because the concerns and changes rows need the same moment as
    // text.
    std::int64_t utc_started_micros;
};

struct MachineColumn {
    const char* name;
    const char* declared;
    // Puts the column's value at the given parameter, counted from 1. Null for the id alone, which
    // machine() binds itself since the row does not hold it. A plain function pointer, so the
    // lambdas below cannot capture anything.
    void (*bind)(Statement&, int, const MachineCells&);
};

// The offset is written as 0 because the value is in UTC already; with one offset and one width,
// comparing the texts compares the moments.
std::string utc_text(std::int64_t utc_micros) { return format_iso8601(LocalTime{utc_micros}, 0); }

// ---- SQLite, one owner type per handle -----------------------------------

struct CloseDatabase {
    // The _v2 form also accepts a connection that still has statements and frees it once the last
    // of them is finalized, so an exception halfway through does not leak it.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// The message is copied into the exception before unwinding can close the connection it comes
// from. A null handle is what SQLite leaves when it could not allocate one.
[[noreturn]] void fail(sqlite3* db, const char* api, const std::string& path) {
    throw PlatformError("'" + path + "': " + api + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

void execute(sqlite3* db, const std::string& sql, const std::string& path) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "sqlite3_exec", path);
}

// A prepared statement that is bound, run and reset for each row.
class Statement {
public:
    // Keeps a pointer to `path`, not a copy, so the string has to outlive the statement; callers
    // pass State::path. The tables and columns that the SQL names must exist by now, because
    // preparing resolves them.
    Statement(sqlite3* db, const std::string& sql, const std::string& path) : db_(db), path_(&path) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
            fail(db, "sqlite3_prepare_v2", path);
        st_.reset(st);
    }

    // Parameters count from 1, as SQLite's do.
    void null(int i) { check(sqlite3_bind_null(st_.get(), i)); }
    void text(int i, std::string_view s) {
        check(sqlite3_bind_text(st_.get(), i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
    }
    // A text that stays as it is until run() returns, which SQLite then reads where it is.
    void kept_text(int i, std::string_view s) {
        check(sqlite3_bind_text(st_.get(), i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC));
    }
    void integer(int i, std::int64_t v) { check(sqlite3_bind_int64(st_.get(), i, v)); }
    void real(int i, double v) { std::isfinite(v) ? check(sqlite3_bind_double(st_.get(), i, v)) : null(i); }
    void maybe_text(int i, const std::optional<std::string>& s) { s ? text(i, std::string_view(*s)) : null(i); }
    void maybe_real(int i, const std::optional<double>& v) { v ? real(i, *v) : null(i); }
    // A value that stays as it is until run() returns.
    void kept_value(int i, const Value& v) {
        if (const auto* s = std::get_if<std::string>(&v))
            kept_text(i, std::string_view(*s));
        else if (const auto* d = std::get_if<double>(&v))
            real(i, *d);
        else
            null(i);
    }

    // A settled cell, its text in `texts` until run() returns.
    template <class Cell>
    void kept_cell(int i, const Cell& c, const std::string& texts) {
        switch (c.kind) {
            case Cell::Kind::Text: return kept_text(i, std::string_view(texts).substr(c.at, c.size));
            case Cell::Kind::Real: return real(i, c.real);
            case Cell::Kind::Null: return null(i);
        }
    }

    // Every parameter is bound again for each row, so none is cleared here.
    void run() {
        if (sqlite3_step(st_.get()) != SQLITE_DONE) fail(db_, "sqlite3_step", *path_);
        sqlite3_reset(st_.get());
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) fail(db_, "sqlite3_bind", *path_);
    }

    // Not owned; used for the error text.
    sqlite3* db_;
    const std::string* path_;
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> st_;
};

constexpr MachineColumn kMachineColumns[] = {
    {"id", "INTEGER PRIMARY KEY", nullptr},  // given by the row's place
    {"computer", "TEXT NOT NULL", [](Statement& s, int i, const MachineCells& c) { s.text(i, c.r.m.computer); }},
    {"network_name", "TEXT NOT NULL",
     [](Statement& s, int i, const MachineCells& c) { s.text(i, c.r.m.network_name); }},
    {"file", "TEXT NOT NULL", [](Statement& s, int i, const MachineCells& c) { s.text(i, c.r.m.file); }},
    {"scan_time", "TEXT NOT NULL",
     [](Statement& s, int i, const MachineCells& c) { s.text(i, utc_text(c.utc_started_micros)); }},
    {kOffset, "INTEGER NOT NULL",
     [](Statement& s, int i, const MachineCells& c) { s.integer(i, c.r.m.utc_offset_minutes); }},
    {"earlier_scans", "INTEGER NOT NULL",
     [](Statement& s, int i, const MachineCells& c) {
         s.integer(i, static_cast<std::int64_t>(c.r.m.earlier_scans));
     }},
    {"os_build", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.value("OS Build")); }},
    {"os", "TEXT",
     [](Statement& s, int i, const MachineCells& c) {
         s.maybe_text(i, c.r.m.figures ? c.r.m.figures->os_caption : std::nullopt);
     }},
    {"model", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.value("Model")); }},
    {"serial_number", "TEXT",
     [](Statement& s, int i, const MachineCells& c) {
         s.maybe_text(i, c.r.m.figures ? c.r.m.figures->serial_number : std::nullopt);
     }},
    {"bios", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.value("BIOS")); }},
    {"total_ram_gb", "REAL", [](Statement& s, int i, const MachineCells& c) { s.maybe_real(i, c.r.ram_gb); }},
    {"c_space", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.value("C: Space")); }},
    {"c_free_gb", "REAL", [](Statement& s, int i, const MachineCells& c) { s.maybe_real(i, c.r.c_free_gb); }},
    {"c_free_share", "REAL", [](Statement& s, int i, const MachineCells& c) { s.maybe_real(i, c.r.c_free_share); }},
    {"uptime_days", "REAL", [](Statement& s, int i, const MachineCells& c) { s.maybe_real(i, c.r.uptime_days); }},
    {"last_boot", "TEXT",
     [](Statement& s, int i, const MachineCells& c) {
         if (!c.r.last_boot) return s.null(i);
         s.text(i, utc_text(utc_micros(c.r.last_boot->local, c.r.last_boot->utc_offset_minutes)));
     }},
    {"temperature_celsius", "REAL", [](Statement& s, int i, const MachineCells& c) { s.maybe_real(i, c.r.celsius); }},
    {"bitlocker", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.value("Bitlocker")); }},
    {"bitlocker_state", "TEXT CHECK (\"bitlocker_state\" IN ('protected', 'suspended', 'off', 'unknown'))",
     [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, figure_text(c.r.m, &MachineFigures::bitlocker_state)); }},
    {"bitlocker_state_reason", "TEXT",
     [](Statement& s, int i, const MachineCells& c) {
         s.maybe_text(i, figure_text(c.r.m, &MachineFigures::bitlocker_state_reason));
     }},
    {"last_restore_point", "TEXT",
     [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.value("Last Restore Point")); }},
    {"benchmark_score", "TEXT",
     [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.value("Benchmark Score")); }},
    {"signed_in_user", "TEXT",
     [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.m.figures ? c.r.m.figures->user : std::nullopt); }},
    {"domain", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, figure_text(c.r.m, &MachineFigures::domain)); }},
    {"domain_joined", "INTEGER CHECK (\"domain_joined\" IN (0, 1))",
     [](Statement& s, int i, const MachineCells& c) {
         const auto& f = c.r.m.figures;
         f && f->part_of_domain ? s.integer(i, *f->part_of_domain ? 1 : 0) : s.null(i);
     }},
    {"ip_addresses", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.ip_addresses); }},
    {"antivirus", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.antivirus); }},
    {"antivirus_state", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.antivirus_state); }},
    {"elevated", "INTEGER NOT NULL CHECK (\"elevated\" IN (0, 1))",
     [](Statement& s, int i, const MachineCells& c) { s.integer(i, c.r.m.elevated ? 1 : 0); }},
    {"concerns", "INTEGER NOT NULL",
     [](Statement& s, int i, const MachineCells& c) { s.integer(i, static_cast<std::int64_t>(c.r.m.concerns)); }},
    {"accepted", "INTEGER NOT NULL",
     [](Statement& s, int i, const MachineCells& c) { s.integer(i, static_cast<std::int64_t>(c.r.m.accepted)); }},
    // NULL without an earlier usable scan: "no changes" is not known then.
    {"changes", "INTEGER",
     [](Statement& s, int i, const MachineCells& c) {
         c.r.m.baseline_file ? s.integer(i, static_cast<std::int64_t>(c.r.m.changes.size())) : s.null(i);
     }},
    {"days_since_scan", "REAL NOT NULL",
     [](Statement& s, int i, const MachineCells& c) { s.real(i, c.r.m.days_since_scan); }},
    {"stale", "INTEGER NOT NULL CHECK (\"stale\" IN (0, 1))",
     [](Statement& s, int i, const MachineCells& c) { s.integer(i, c.r.m.stale ? 1 : 0); }},
    {"baseline_file", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.m.baseline_file); }},
    {"baseline_scan_time", "TEXT",
     [](Statement& s, int i, const MachineCells& c) {
         if (!c.r.m.baseline_file) return s.null(i);
         s.text(i, utc_text(utc_micros(c.r.m.baseline_started, c.r.m.baseline_utc_offset_minutes)));
     }},
    {"baseline_utc_offset_minutes", "INTEGER",
     [](Statement& s, int i, const MachineCells& c) {
         c.r.m.baseline_file ? s.integer(i, c.r.m.baseline_utc_offset_minutes) : s.null(i);
     }},
    // The headline checks' Status texts (kHeadlineChecks); NULL where the scan did not run them.
    {"disk_health", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.checks[0]); }},
    {"defender", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.checks[1]); }},
    {"pending_restart", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.checks[2]); }},
    {"last_update", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.checks[3]); }},
    {"firewall", "TEXT", [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, c.r.checks[4]); }},
    // Windows' machine GUID, which the roll-up tells computers apart by
    // ("machine_id" in the other tables is this table's id).
    {"machine_guid", "TEXT",
     [](Statement& s, int i, const MachineCells& c) { s.maybe_text(i, figure_text(c.r.m, &MachineFigures::machine_id)); }},
    // As the Machines sheet's Flag: why the row needs a second look; NULL when it does not.
    {"flag", "TEXT",
     [](Statement& s, int i, const MachineCells& c) {
         c.r.m.flag.empty() ? s.null(i) : s.text(i, std::string_view(c.r.m.flag));
     }},
};

// ---- The tables -------------------------------------------------------------

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::vector<Table> fleet_tables() {
    std::vector<Table> t;
    t.push_back(Table{"meta",
                      {{"db_schema_version", "INTEGER NOT NULL"},
                       {"program", "TEXT NOT NULL"},
                       {"program_version", "TEXT NOT NULL"},
                       {"rolled_up", "TEXT NOT NULL"},
                       {"folder", "TEXT NOT NULL"},
                       {"since_days", "INTEGER"},
                       {"stale_after_days", "INTEGER NOT NULL"},
                       {"computers", "INTEGER NOT NULL"}},
                      {}});
    Table machines{"machines", {}, {{kComputer}}};
    for (const MachineColumn& c : kMachineColumns) machines.columns.push_back({c.name, c.declared});
    t.push_back(std::move(machines));
    t.push_back(Table{"concerns",
                      {{kMachineKey, kMachineRef},
                       {kComputer, "TEXT NOT NULL"},
                       {"scan_time", "TEXT NOT NULL"},
                       {kOffset, "INTEGER NOT NULL"},
                       {"area", "TEXT"},
                       {"rule", "TEXT"},
                       {"concern", "TEXT"},
                       // As the Concerns sheet's Accepted: the reason, "expired ...: reason"; NULL when none names it.
                       {"accepted", "TEXT"}},
                      {{kMachineKey}, {"rule"}}});
    t.push_back(Table{"rules",
                      {{"rule", "TEXT PRIMARY KEY"},
                       {"area", "TEXT"},
                       {"text", "TEXT"},
                       {"computers", "INTEGER NOT NULL"},
                       {"share", "REAL NOT NULL"},
                       {"accepted", "INTEGER NOT NULL"},
                       {"off", "INTEGER NOT NULL CHECK (\"off\" IN (0, 1))"}},
                      {}});
    t.push_back(Table{"changes",
                      {{kMachineKey, kMachineRef},
                       {kComputer, "TEXT NOT NULL"},
                       {"sheet", "TEXT NOT NULL"},
                       {"change", "TEXT NOT NULL"},
                       {"item", "TEXT"},
                       {"before", "TEXT"},
                       {"after", "TEXT"},
                       {"baseline_scan_time", "TEXT NOT NULL"},
                       {"baseline_utc_offset_minutes", "INTEGER NOT NULL"},
                       {"scan_time", "TEXT NOT NULL"},
                       {kOffset, "INTEGER NOT NULL"}},
                      {{kMachineKey}, {"sheet"}}});
    t.push_back(Table{"not_reporting",
                      {{kComputer, "TEXT NOT NULL"},
                       {"reason", "TEXT NOT NULL"},
                       {kMachineKey, "INTEGER REFERENCES \"machines\" (\"id\")"},
                       {"scan_time", "TEXT"},
                       {kOffset, "INTEGER"},
                       {"days_since_scan", "REAL"}},
                      {{kComputer}}});
    t.push_back(Table{"skipped", {{"file", "TEXT NOT NULL"}, {"reason", "TEXT NOT NULL"}}, {{"file"}}});
    for (const SheetSpec& layout : sheet_catalogue()) {
        // A machine's rows are found by machine_id; by the computer's name,
        // through machines, whose index on it serves: one index, not two.
        Table table{field_name(layout.name), {{kMachineKey, kMachineRef}, {kComputer, "TEXT NOT NULL"}},
                    {{kMachineKey}}};
        for (const SheetColumn& c : layout.columns)
            table.columns.push_back({field_name(c.name), c.kind == ColumnKind::Number ? "REAL" : "TEXT"});
        if (layout.has_times()) table.columns.push_back({kOffset, "INTEGER NOT NULL"});
        for (const char* c : layout.indexed) table.indexes.push_back({field_name(c)});
        t.push_back(std::move(table));
    }
    return t;
}

// Built at the first call and shared from then on.
const std::vector<Table>& tables() {
    static const std::vector<Table> all = fleet_tables();
    return all;
}

std::string create_tables_sql() {
    std::string sql;
    for (const Table& t : tables()) {
        sql += "CREATE TABLE " + quoted(t.name) + " (\n";
        // The last column goes without a comma, which SQL does not accept before the closing
        // bracket.
        for (std::size_t i = 0; i < t.columns.size(); ++i)
            sql += "  " + quoted(t.columns[i].name) + " " + t.columns[i].declared +
                   (i + 1 < t.columns.size() ? ",\n" : "\n");
        sql += ");\n";
    }
    return sql;
}

std::string create_indexes_sql() {
    std::string sql;
    for (const Table& t : tables())
        for (const auto& columns : t.indexes) {
            // Index names share one namespace across the whole database, so the table's name goes
            // in front: concerns_computer and changes_computer can exist side by side, where two
            // indexes called computer could not.
            std::string name = t.name, list;
            for (const std::string& c : columns) {
                name += "_" + c;
                list += (list.empty() ? "" : ", ") + quoted(c);
            }
            sql += "CREATE INDEX " + quoted(name) + " ON " + quoted(t.name) + " (" + list + ");\n";
        }
    return sql;
}

// Program names for a search by any part of a name (three characters or
// more): each distinct name once, in an FTS5 table of trigrams, which
// answers LIKE '%part%' without reading every row; its names lead to the
// programs rows by their index on program_name. It keeps no positions nor
// sizes (detail none, no column sizes), which a search by LIKE does without:
// SQLite checks each name the trigrams find against the pattern itself.
constexpr const char* kProgramSearch =
    "CREATE VIRTUAL TABLE \"program_search\" USING fts5(\"program_name\", tokenize = 'trigram', detail = 'none', "
    "columnsize = 0);\n";
constexpr const char* kFillProgramSearch =
    "INSERT INTO \"program_search\" (\"program_name\") "
    "SELECT DISTINCT \"program_name\" FROM \"programs\" WHERE \"program_name\" IS NOT NULL;\n";

// An insert of `rows` rows, in their order.
std::string insert_sql(const std::string& table, const std::vector<std::string>& columns, std::size_t rows = 1) {
    std::string names, marks;
    for (const std::string& c : columns) {
        names += (names.empty() ? "" : ", ") + quoted(c);
        marks += marks.empty() ? "?" : ", ?";
    }
    std::string values = "(" + marks + ")";
    for (std::size_t r = 1; r < rows; ++r) values += ", (" + marks + ")";
    return "INSERT INTO " + quoted(table) + " (" + names + ") VALUES " + values;
}

std::vector<std::string> column_names(const std::string& table) {
    for (const Table& t : tables())
        if (t.name == table) {
            std::vector<std::string> names;
            for (const TableColumn& c : t.columns) names.push_back(c.name);
            return names;
        }
    // Table names come from this file's own code and not from a result, so a miss is a programming
    // error and not a PlatformError.
    throw std::logic_error("no table " + table);
}

// How many rows of a data table one insert holds.
constexpr std::size_t kRowsAtOnce = 16;

// The most columns added to one data table for columns the program does not
// write; SQLite takes 2,000 in a table, and only made-up results come near.
constexpr std::size_t kMaxAddedColumns = 500;

// A time cell as UTC text, whichever way a result writes it: ISO 8601 with
// its offset (version 2), or as the sheet shows it in the scan's local time
// (version 1). Any other text is kept.
Value time_value(const Value& v, const SheetColumn& column, int scan_offset_minutes) {
    const auto* s = std::get_if<std::string>(&v);
    if (s == nullptr) return v;
    const auto t = cell_instant(*s, column.written, scan_offset_minutes);
    if (!t) return v;
    return utc_text(utc_micros(t->local, t->utc_offset_minutes));
}

// ---- One machine's rows, settled for the insert ------------------------------

// A cell as its table stores it; a text lies in its machine's texts.
struct Cell {
    enum class Kind : std::uint8_t { Null, Text, Real };
    Kind kind = Kind::Null;
    bool given = false;  // the row's result names the column (the first time counts)
    std::uint32_t size = 0;
    union {
        std::size_t at;
        double real;
    };
    Cell() : at(0) {}
};

// One data sheet's rows of one machine: each row's cells in its table's
// column order (a row's cells end where its last named column is).
struct SettledSheet {
    std::vector<Cell> cells;
    std::vector<std::size_t> row_ends;  // where each row's cells end
    std::vector<std::string> added;     // columns first seen in these rows, for the table to add
    bool complete = true;               // false: columns beyond kMaxAddedColumns were left out
};

// A machine's rows as its tables store them, settled (parsed, the times made
// UTC) on the thread that hands them on, so that the thread that inserts them
// only binds and steps.
struct MachineLoad {
    std::int64_t id = 0;
    MachineRow row;
    std::vector<ListedConcern> concerns;
    std::string texts;  // every cell's text, one after another
    std::array<SettledSheet, kDataSheetCount> sheets;
};

// A data sheet's columns as its table has them: the layout's, then any other
// a result has, added as it turns up (without a declared type, so a value
// keeps the type the result gives it). Used by the settling thread alone.
class SheetColumns {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit SheetColumns(const SheetSpec& layout) : layout_(&layout) {
        for (const SheetColumn& c : layout.columns) add(c.name, c);
    }

    // The place of a result's column, added to `sheet` when it is new; kNone
    // past the most a table is given.
    std::size_t place(const std::string& name, SettledSheet& sheet) {
        // Results write a row's columns in one order: the next is the one after.
        if (next_ < names_.size() && names_[next_] == name) return next_++;
        auto it = by_name_.find(name);
        if (it == by_name_.end()) {
            if (names_.size() - layout_->columns.size() >= kMaxAddedColumns) {
                sheet.complete = false;
                return kNone;
            }
            sheet.added.push_back(name);
            add(name, SheetColumn{nullptr});
            it = by_name_.find(name);
        }
        next_ = it->second + 1;
        return it->second;
    }
    void row_begins() { next_ = 0; }
    const SheetColumn& column(std::size_t place) const { return kinds_[place]; }

private:
    void add(const std::string& name, const SheetColumn& column) {
        by_name_.emplace(name, names_.size());
        names_.push_back(name);
        kinds_.push_back(SheetColumn{nullptr, column.kind, column.written});  // the name is names_'s
    }

    const SheetSpec* layout_;
    std::vector<std::string> names_;  // as results name them
    std::vector<SheetColumn> kinds_;  // how each is stored
    std::unordered_map<std::string, std::size_t> by_name_;
    std::size_t next_ = 0;
};

// Settles one sheet's rows of a machine into `sheet`, their texts into `texts`.
class SheetSettler {
public:
    SheetSettler(SheetColumns& columns, SettledSheet& sheet, std::string& texts, int scan_offset_minutes)
        : columns_(columns), sheet_(sheet), texts_(texts), offset_(scan_offset_minutes) {
        columns_.row_begins();
    }

    void field(const std::string& name, const Value& value) {
        const std::size_t c = columns_.place(name, sheet_);
        if (c == SheetColumns::kNone) return;
        if (sheet_.cells.size() < row_begin_ + c + 1) sheet_.cells.resize(row_begin_ + c + 1);
        Cell& cell = sheet_.cells[row_begin_ + c];
        if (cell.given) return;  // a name given twice: the first
        cell.given = true;
        const SheetColumn& column = columns_.column(c);
        if (column.kind == ColumnKind::Time)
            settle(cell, time_value(value, column, offset_));
        else
            settle(cell, value);
    }
    void end_row() {
        sheet_.row_ends.push_back(sheet_.cells.size());
        row_begin_ = sheet_.cells.size();
        columns_.row_begins();
    }

private:
    void settle(Cell& cell, const Value& value) {
        if (const auto* s = std::get_if<std::string>(&value)) {
            cell.kind = Cell::Kind::Text;
            cell.at = texts_.size();
            cell.size = static_cast<std::uint32_t>(s->size());
            texts_ += *s;
        } else if (const auto* d = std::get_if<double>(&value)) {
            cell.kind = Cell::Kind::Real;
            cell.real = *d;
        }
    }

    SheetColumns& columns_;
    SettledSheet& sheet_;
    std::string& texts_;
    int offset_;
    std::size_t row_begin_ = 0;
};

// One data sheet's table: its layout's columns, then those its machines'
// rows added, in the order they turned up.
class DataTable {
public:
    DataTable(sqlite3* db, const std::string& path, const SheetSpec& layout)
        : db_(db), path_(path), table_(field_name(layout.name)), times_(layout.has_times()) {
        sql_columns_ = {kMachineKey, kComputer};
        if (times_) sql_columns_.push_back(kOffset);
        fixed_ = sql_columns_.size();
        for (const SheetColumn& c : layout.columns) add(c.name);
        prepare();
    }

    // The rows of one machine's sheet.
    void insert(std::int64_t machine_id, const FleetMachine& m, const SettledSheet& sheet, const std::string& texts) {
        for (const std::string& name : sheet.added) {
            add(name);
            execute(db_, "ALTER TABLE " + quoted(table_) + " ADD COLUMN " + quoted(sql_columns_.back()), path_);
            prepare();
        }
        const std::size_t width = sql_columns_.size() - fixed_;
        const std::vector<std::size_t>& ends = sheet.row_ends;
        std::size_t begin = 0;
        for (std::size_t r = 0; r < ends.size();) {
            const std::size_t n = ends.size() - r >= kRowsAtOnce ? kRowsAtOnce : 1;
            Statement& st = n > 1 ? *many_ : *one_;
            int i = 1;
            for (const std::size_t last = r + n; r < last; ++r) {
                st.integer(i++, machine_id);
                st.kept_text(i++, std::string_view(m.computer));
                if (times_) st.integer(i++, m.utc_offset_minutes);
                for (std::size_t c = begin; c < begin + width; ++c, ++i)
                    c < ends[r] ? st.kept_cell(i, sheet.cells[c], texts) : st.null(i);
                begin = ends[r];
            }
            st.run();
        }
    }

private:
    // A result's column, under a name no other column of the table has.
    void add(const std::string& name) {
        std::string sql = field_name(name);
        for (int n = 2; std::find(sql_columns_.begin(), sql_columns_.end(), sql) != sql_columns_.end(); ++n)
            sql = field_name(name) + "_" + std::to_string(n);
        sql_columns_.push_back(sql);
    }

    // The statements, made again for each column added.
    void prepare() {
        one_.reset();
        many_.reset();
        one_ = std::make_unique<Statement>(db_, insert_sql(table_, sql_columns_), path_);
        many_ = std::make_unique<Statement>(db_, insert_sql(table_, sql_columns_, kRowsAtOnce), path_);
    }

    sqlite3* db_;
    const std::string& path_;
    std::string table_;
    bool times_;
    std::vector<std::string> sql_columns_;  // the computer's (and the offset), then one per result column
    std::size_t fixed_ = 0;                 // those before the result's columns
    // One row at a time, and kRowsAtOnce at a time: SQLite's work for each
    // statement it runs is shared by the rows of one.
    std::unique_ptr<Statement> one_, many_;
};

// What the inserting thread keeps of its own.
struct NoState {};
}  // namespace

std::string fleet_db_schema() {
    return "-- The fleet database that kolvari.exe --fleet FOLDER --db FILE (and kolvari-fleet\n"
           "-- FOLDER --db FILE) writes: its tables and indexes, database schema version " +
           std::to_string(kFleetDbSchemaVersion) +
           ".\n"
           "-- Times are ISO 8601 in UTC; utc_offset_minutes beside them is the scan's offset.\n"
           "-- A data table gets a column added at its end for a column that a result has\n"
           "-- and this layout does not.\n\n" +
           create_tables_sql() + "\n" + create_indexes_sql() + "\n" + kProgramSearch;
}

struct FleetDb::State {
    State(const std::string& path, const FleetSelection& selection, FleetDbRun run)
        : path(path), selection(selection), run(std::move(run)) {}

    std::string path;
    const FleetSelection& selection;
    FleetDbRun run;
    DatabaseHandle db;  // declared before the statements, so closed after them
    std::unique_ptr<Statement> machines, concerns, changes;
    std::vector<std::unique_ptr<DataTable>> data;
    std::vector<std::optional<std::int64_t>> ids;  // of selection.machines, once written
    std::int64_t next_id = 1;
    std::vector<FleetSkip> notes;  // results whose columns were left out
    std::vector<SheetColumns> columns;      // of the data tables, as the settling thread knows them
    const FleetWritten* written = nullptr;  // for the last item, the fleet's own tables
    // Declared last, so stopped before anything it uses goes.
    std::unique_ptr<InOrderWorker<std::unique_ptr<MachineLoad>, NoState>> inserter;

    void insert(const MachineLoad& load);
    void complete();
};

FleetDb::FleetDb(const std::string& file, const std::string& path, const FleetSelection& selection, FleetDbRun run,
                 unsigned threads)
    : s_(std::make_unique<State>(path, selection, std::move(run))) {
    // SQLite otherwise counts every allocation under a mutex of the whole
    // process, for figures of its memory use that the roll-up never asks for;
    // once SQLite has started (another database first) it keeps counting.
    static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static_cast<void>(uncounted);
    sqlite3* db = nullptr;
    // One thread at a time uses the connection, handed over in order: it needs no mutex of its own.
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    s_->db.reset(db);
    if (rc != SQLITE_OK) fail(db, "sqlite3_open_v2", s_->path);
    // A new file, moved into place only when complete: nothing to recover, so no journal.
    execute(db,
            "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA user_version = " +
                std::to_string(kFleetDbSchemaVersion) + "; BEGIN;",
            s_->path);
    execute(db, create_tables_sql(), s_->path);
    s_->machines = std::make_unique<Statement>(db, insert_sql("machines", column_names("machines")), s_->path);
    s_->concerns = std::make_unique<Statement>(db, insert_sql("concerns", column_names("concerns")), s_->path);
    s_->changes = std::make_unique<Statement>(db, insert_sql("changes", column_names("changes")), s_->path);
    for (const SheetSpec& layout : sheet_catalogue()) {
        s_->data.push_back(std::make_unique<DataTable>(db, s_->path, layout));
        s_->columns.emplace_back(layout);
    }
    s_->ids.resize(selection.machines.size());
    // The rows are inserted on a thread of their own while the next machines
    // are settled: SQLite's work alone is the longest part of the database's.
    State* state = s_.get();
    s_->inserter = std::make_unique<InOrderWorker<std::unique_ptr<MachineLoad>, NoState>>(
        thread_count(threads),
        [state](NoState&, std::unique_ptr<MachineLoad>& load) { load ? state->insert(*load) : state->complete(); });
}

// Defined here because State is complete only in this file. Without a finish() the transaction is
// never committed.
FleetDb::~FleetDb() = default;

// How many settled machines may wait for their insert: enough that the
// inserting thread never waits for the next, few enough that memory stays
// flat (each holds about as much as its result's bytes).
constexpr std::size_t kLoadsAhead = 4;

void FleetDb::machine(SaxWorkspace& workspace, const MachineRow& row, std::string_view bytes) {
    State& s = *s_;
    const FleetMachine& m = row.m;
    auto load =
        std::make_unique<MachineLoad>(MachineLoad{s.next_id++, row, listed_concerns(workspace, m, bytes), {}, {}});
    s.ids[static_cast<std::size_t>(&m - s.selection.machines.data())] = load->id;
    for (std::size_t d = 0; d < kDataSheetCount; ++d) {
        SettledSheet& sheet = load->sheets[d];
        SheetSettler settler(s.columns[d], sheet, load->texts, m.utc_offset_minutes);
        if (sheet_catalogue()[d].placeholder) {
            // A version-1 result writes a sheet with nothing to show as one
            // placeholder row; here, as in a version-2 result, it has none.
            const ResultList rows = read_rows(workspace, bytes, m.sheet_rows[d]);
            if (placeholder_text(rows) != nullptr) continue;
            for (const Record& r : rows) {
                for (const auto& [name, value] : r.fields) settler.field(name, value);
                settler.end_row();
            }
        } else {
            read_records(
                workspace, bytes, m.sheet_rows[d],
                [&](const std::string& name, Value& value) { settler.field(name, value); }, [&] { settler.end_row(); });
        }
        if (!sheet.complete)
            s.notes.push_back(FleetSkip{
                m.file, std::string("partly used: columns of its ") + sheet_catalogue()[d].name + " sheet beyond the " +
                            std::to_string(kMaxAddedColumns) + " that the database adds to a table were left out"});
    }
    s.inserter->wait_fewer_than(kLoadsAhead);
    s.inserter->push(std::move(load));
}

void FleetDb::State::insert(const MachineLoad& load) {
    const MachineRow& row = load.row;
    const FleetMachine& m = row.m;
    const std::int64_t id = load.id;
    const std::int64_t started = utc_micros(m.started, m.utc_offset_minutes);
    const std::string scan_time = utc_text(started);

    const MachineCells cells{row, started};
    int i = 1;
    for (const MachineColumn& c : kMachineColumns) {
        if (c.bind == nullptr)
            machines->integer(i, id);
        else
            c.bind(*machines, i, cells);
        ++i;
    }
    machines->run();

    for (const ListedConcern& c : load.concerns) {
        Statement& st = *concerns;
        st.integer(1, id);
        st.text(2, std::string_view(m.computer));
        st.text(3, std::string_view(scan_time));
        st.integer(4, m.utc_offset_minutes);
        st.maybe_text(5, c.area);
        st.maybe_text(6, c.rule);
        st.maybe_text(7, c.text);
        c.acceptance.empty() ? st.null(8) : st.text(8, std::string_view(c.acceptance));
        st.run();
    }

    if (m.baseline_file) {
        const std::string baseline_time = utc_text(utc_micros(m.baseline_started, m.baseline_utc_offset_minutes));
        for (const Change& c : m.changes) {
            Statement& st = *changes;
            st.integer(1, id);
            st.text(2, std::string_view(m.computer));
            st.text(3, std::string_view(c.sheet));
            st.text(4, std::string_view(change_word(c.kind)));
            st.text(5, std::string_view(change_item_text(c)));
            st.maybe_text(6, c.before);
            st.maybe_text(7, c.after);
            st.text(8, std::string_view(baseline_time));
            st.integer(9, m.baseline_utc_offset_minutes);
            st.text(10, std::string_view(scan_time));
            st.integer(11, m.utc_offset_minutes);
            st.run();
        }
    }

    for (std::size_t d = 0; d < kDataSheetCount; ++d) data[d]->insert(id, m, load.sheets[d], load.texts);
}

void FleetDb::finish(const FleetWritten& written) {
    s_->written = &written;
    s_->inserter->push(nullptr);
    s_->inserter->finish();
    State& s = *s_;
    sqlite3* closing = s.db.release();
    if (sqlite3_close(closing) != SQLITE_OK) {
        s.db.reset(closing);
        fail(closing, "sqlite3_close", s.path);
    }
}

// After the last machine: the fleet-wide tables, the indexes and meta; the
// statements are finalized, so that the file can be closed.
void FleetDb::State::complete() {
    sqlite3* db = this->db.get();
    const FleetSelection& sel = selection;
    State& s = *this;

    {  // statements of their own, finalized before the file is closed
    Statement rules(db, insert_sql("rules", column_names("rules")), s.path);
    for (const FleetRule& r : sel.rules) {
        rules.text(1, std::string_view(r.id));
        rules.text(2, std::string_view(r.area));
        rules.text(3, std::string_view(r.text));
        rules.integer(4, static_cast<std::int64_t>(r.computers));
        rules.real(5, static_cast<double>(r.computers) / static_cast<double>(sel.machines.size()));
        rules.integer(6, static_cast<std::int64_t>(r.accepted));
        rules.integer(7, r.off ? 1 : 0);
        rules.run();
    }

    Statement absent(db, insert_sql("not_reporting", column_names("not_reporting")), s.path);
    for (const NotReporting& n : sel.not_reporting) {
        absent.text(1, std::string_view(n.computer));
        absent.text(2, std::string_view(n.reason));
        if (n.machine) {
            const FleetMachine& m = sel.machines[*n.machine];
            const auto& id = s.ids[*n.machine];
            id ? absent.integer(3, *id) : absent.null(3);
            absent.text(4, std::string_view(utc_text(utc_micros(m.started, m.utc_offset_minutes))));
            absent.integer(5, m.utc_offset_minutes);
            absent.real(6, m.days_since_scan);
        } else {
            for (int i = 3; i <= 6; ++i) absent.null(i);
        }
        absent.run();
    }

    std::vector<FleetSkip> skipped = written->skipped;
    skipped.insert(skipped.end(), s.notes.begin(), s.notes.end());
    std::stable_sort(skipped.begin(), skipped.end(), [](const FleetSkip& a, const FleetSkip& b) { return a.file < b.file; });
    Statement skip(db, insert_sql("skipped", column_names("skipped")), s.path);
    for (const FleetSkip& k : skipped) {
        skip.text(1, std::string_view(k.file));
        skip.text(2, std::string_view(k.reason));
        skip.run();
    }

    Statement meta(db, insert_sql("meta", column_names("meta")), s.path);
    meta.integer(1, kFleetDbSchemaVersion);
    meta.text(2, std::string_view(kProgramName));
    meta.text(3, std::string_view(VERSION));
    meta.text(4, std::string_view(utc_text(s.run.rolled_up_utc_micros)));
    meta.text(5, std::string_view(s.run.folder));
    s.run.since_days ? meta.integer(6, *s.run.since_days) : meta.null(6);
    meta.integer(7, s.run.stale_after_days);
    meta.integer(8, s.next_id - 1);
    meta.run();
    }

    // Indexes last: building each once over all rows is faster than keeping it up row by row.
    execute(db, create_indexes_sql() + kProgramSearch + kFillProgramSearch + "COMMIT;", s.path);
    s.machines.reset();
    s.concerns.reset();
    s.changes.reset();
    s.data.clear();
}

}  // namespace kolvari
