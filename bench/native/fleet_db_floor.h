// The fleet benchmark's database floor: the rows of a fleet database that
// kolvari-fleet --db wrote, loaded into a new file by the plainest fast bulk
// load SQLite has. The same tables, indexes and search table (as the source's
// sqlite_schema states them), one transaction without a journal, one prepared
// insert per table, each table's rows in its order, the indexes and the
// search table made once every row is in. The rows are read from the source
// a batch at a time, untimed; only loading them is timed, so the roll-up's
// processor time with --db beyond its time without, against this one's, is
// what our database costs beyond SQLite's own work. That the two databases
// hold the same is checked by the benchmark (same_database()).
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fleet_floor.h"  // Clock

namespace kolvari::bench::db_floor {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
struct FinalizeSt {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using St = std::unique_ptr<sqlite3_stmt, FinalizeSt>;

inline Db open_db(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Db owned(db);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        return nullptr;
    }
    return owned;
}

inline St prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    return St(st);
}

inline bool run_sql(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    return false;
}

// The texts of one column of a query, in its order.
inline std::vector<std::string> texts_of(sqlite3* db, const std::string& sql) {
    std::vector<std::string> out;
    const St st = prepare(db, sql);
    while (st && sqlite3_step(st.get()) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(st.get(), 0);
        out.emplace_back(v != nullptr ? reinterpret_cast<const char*>(v) : "");
    }
    return out;
}

// The tables that hold rows (the search table's own aside), in the order made.
inline std::vector<std::string> plain_tables(sqlite3* db) {
    return texts_of(db,
                    "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'program_search%' "
                    "ORDER BY rowid");
}

// A batch of rows read from the source, every value as it is stored.
struct Batch {
    struct Value {
        int type = SQLITE_NULL;
        std::int64_t integer = 0;
        double real = 0;
        std::size_t at = 0, size = 0;  // of a text in `texts`
    };
    int columns = 0;
    std::vector<Value> values;
    std::string texts;
    std::size_t rows() const { return columns == 0 ? 0 : values.size() / static_cast<std::size_t>(columns); }
};

// Reads up to `max` rows more of `st` into `batch`, until `done` (a step
// after the last row would start the query again); false once none is left.
inline bool read_batch(sqlite3_stmt* st, Batch& batch, std::size_t max, bool& done) {
    batch.values.clear();
    batch.texts.clear();
    batch.columns = sqlite3_column_count(st);
    for (std::size_t n = 0; n < max && !done; ++n) {
        if (sqlite3_step(st) != SQLITE_ROW) {
            done = true;
            break;
        }
        for (int c = 0; c < batch.columns; ++c) {
            Batch::Value v;
            v.type = sqlite3_column_type(st, c);
            if (v.type == SQLITE_INTEGER) {
                v.integer = sqlite3_column_int64(st, c);
            } else if (v.type == SQLITE_FLOAT) {
                v.real = sqlite3_column_double(st, c);
            } else if (v.type != SQLITE_NULL) {
                v.type = SQLITE_TEXT;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                v.at = batch.texts.size();
                v.size = static_cast<std::size_t>(sqlite3_column_bytes(st, c));
                batch.texts.append(text, v.size);
            }
            batch.values.push_back(v);
        }
    }
    return !batch.values.empty();
}

// Inserts the batch's rows: bound where they lie, stepped, reset.
inline bool insert_batch(sqlite3* db, sqlite3_stmt* insert, const Batch& batch) {
    for (std::size_t r = 0; r < batch.rows(); ++r) {
        for (int c = 0; c < batch.columns; ++c) {
            const Batch::Value& v =
                batch.values[r * static_cast<std::size_t>(batch.columns) + static_cast<std::size_t>(c)];
            switch (v.type) {
                case SQLITE_INTEGER: sqlite3_bind_int64(insert, c + 1, v.integer); break;
                case SQLITE_FLOAT: sqlite3_bind_double(insert, c + 1, v.real); break;
                case SQLITE_TEXT:
                    sqlite3_bind_text(insert, c + 1, batch.texts.data() + v.at, static_cast<int>(v.size),
                                      SQLITE_STATIC);
                    break;
                default: sqlite3_bind_null(insert, c + 1);
            }
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
            return false;
        }
        sqlite3_reset(insert);
    }
    return true;
}

// --db-floor SOURCE OUT, run as a child: SOURCE's rows loaded into OUT (a new
// file), printed as "load SECONDS cpu SECONDS rows N": only the loading.
inline int db_floor_child(const std::string& source, const std::string& out) {
    const Db from = open_db(source, SQLITE_OPEN_READONLY);
    std::remove(out.c_str());
    Db to = open_db(out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!from || !to) return 2;
    const std::vector<std::string> tables = plain_tables(from.get());
    const std::vector<std::string> table_sql = texts_of(
        from.get(),
        "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'program_search%' ORDER BY rowid");
    const std::vector<std::string> index_sql =
        texts_of(from.get(), "SELECT sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid");
    const std::vector<std::string> search_sql =
        texts_of(from.get(), "SELECT sql FROM sqlite_schema WHERE name = 'program_search'");
    const std::vector<std::string> version = texts_of(from.get(), "PRAGMA user_version");

    floor::Clock clock;
    bool ok = true;
    clock.time([&] {
        ok = run_sql(to.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA user_version = " +
                                   version.at(0) + "; BEGIN;");
        for (const std::string& sql : table_sql) ok = ok && run_sql(to.get(), sql);
    });
    std::size_t rows = 0;
    Batch batch;
    for (const std::string& table : tables) {
        if (!ok) break;
        const St read = prepare(from.get(), "SELECT * FROM \"" + table + "\" ORDER BY rowid");
        if (!read) return 2;
        std::string marks;
        for (int c = 0; c < sqlite3_column_count(read.get()); ++c) marks += c == 0 ? "?" : ", ?";
        St insert;
        clock.time([&] { insert = prepare(to.get(), "INSERT INTO \"" + table + "\" VALUES (" + marks + ")"); });
        if (!insert) return 2;
        bool done = false;
        while (ok && read_batch(read.get(), batch, 20000, done)) {
            rows += batch.rows();
            clock.time([&] { ok = insert_batch(to.get(), insert.get(), batch); });
        }
    }
    clock.time([&] {
        for (const std::string& sql : index_sql) ok = ok && run_sql(to.get(), sql);
        for (const std::string& sql : search_sql) ok = ok && run_sql(to.get(), sql);
        if (!search_sql.empty())
            ok = ok && run_sql(to.get(),
                               "INSERT INTO \"program_search\" (\"program_name\") SELECT DISTINCT "
                               "\"program_name\" FROM \"programs\" WHERE \"program_name\" IS NOT NULL");
        ok = ok && run_sql(to.get(), "COMMIT");
        ok = ok && sqlite3_close(to.release()) == SQLITE_OK;
    });
    if (!ok) return 2;
    std::printf("load %.3f cpu %.3f rows %zu\n", clock.wall, clock.cpu, rows);
    return 0;
}

// Whether two fleet databases hold the same: the same tables, indexes and
// search table, the same rows in each table in its order, the same names to
// search.
inline bool same_database(const std::string& a, const std::string& b) {
    const Db x = open_db(a, SQLITE_OPEN_READONLY), y = open_db(b, SQLITE_OPEN_READONLY);
    if (!x || !y) return false;
    const std::string schema =
        "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name";
    if (texts_of(x.get(), schema) != texts_of(y.get(), schema)) return false;
    if (texts_of(x.get(), "PRAGMA user_version") != texts_of(y.get(), "PRAGMA user_version")) return false;
    for (const std::string& table : plain_tables(x.get())) {
        const St p = prepare(x.get(), "SELECT * FROM \"" + table + "\" ORDER BY rowid");
        const St q = prepare(y.get(), "SELECT * FROM \"" + table + "\" ORDER BY rowid");
        if (!p || !q) return false;
        for (;;) {
            const int rp = sqlite3_step(p.get()), rq = sqlite3_step(q.get());
            if (rp != rq) return false;
            if (rp != SQLITE_ROW) break;
            for (int c = 0; c < sqlite3_column_count(p.get()); ++c) {
                if (sqlite3_column_type(p.get(), c) != sqlite3_column_type(q.get(), c)) return false;
                const int n = sqlite3_column_bytes(p.get(), c);
                const void* u = sqlite3_column_blob(p.get(), c);
                const void* v = sqlite3_column_blob(q.get(), c);
                if (n != sqlite3_column_bytes(q.get(), c) ||
                    (n > 0 && std::memcmp(u, v, static_cast<std::size_t>(n)) != 0))
                    return false;
            }
        }
    }
    const std::string names = "SELECT program_name FROM program_search ORDER BY program_name";
    return texts_of(x.get(), names) == texts_of(y.get(), names);
}

}  // namespace kolvari::bench::db_floor
