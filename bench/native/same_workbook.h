// Whether a benchmark's reference wrote the workbook we write, as openpyxl
// reads the two files (not the writer's library): every sheet's name, cells
// with their values, types and looks, merges and widths
// (tests/native/read_workbook.py), and how each sheet is viewed and printed,
// with the document's properties (tests/read_sheet_setup.py).
#pragma once

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace kolvari::bench {

// What `reader` (a script of tests/) prints of `file`, parsed; discarded when
// it printed no JSON.
inline nlohmann::json describe(const std::string& python, const std::string& reader, const std::string& file) {
    const std::string command = "'" + python + "' '" + reader + "' '" + file + "'";
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        pclose(pipe);
    }
    return nlohmann::json::parse(out, nullptr, false);
}

inline std::string tests_script(const char* name) {
    // bench/native/same_workbook.h, in the source tree beside tests/.
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tests" / name).string();
}

inline const std::string& cells_reader() {
    static const std::string path = tests_script("native/read_workbook.py");
    return path;
}

// The two files hold the same cells and sheet settings. With
// `written_at_close`, the creation time is left out of it: a workbook that
// names none is stamped when it is closed, which two writers never share.
inline bool same_workbook(const std::string& python, const std::string& ours, const std::string& other,
                          bool written_at_close = false) {
    static const std::string setup_reader = tests_script("read_sheet_setup.py");
    const nlohmann::json ours_cells = describe(python, cells_reader(), ours);
    const nlohmann::json other_cells = describe(python, cells_reader(), other);
    if (ours_cells.is_discarded() || other_cells.is_discarded() || ours_cells != other_cells) return false;
    nlohmann::json ours_setup = describe(python, setup_reader, ours);
    nlohmann::json other_setup = describe(python, setup_reader, other);
    if (ours_setup.is_discarded() || other_setup.is_discarded()) return false;
    if (written_at_close) {
        ours_setup.erase("created");
        other_setup.erase("created");
    }
    return ours_setup == other_setup;
}

}  // namespace kolvari::bench
