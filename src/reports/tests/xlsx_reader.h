#pragma once
// Test helper: opens produced workbooks with an independent reader (openpyxl, through
// xlsx_dump.py) and gives what a user sees as JSON, with small accessors for assertions.

#include "common/tests/support.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvelta::reports::testing {

using nlohmann::json;

using test_support::python;
using test_support::run;
using test_support::TempDir;

/// Reads each workbook (bytes) and returns their dumps in the same order.
inline std::vector<json> read_xlsx(const std::vector<std::string> &books) {
    TempDir dir;
    std::string cmd = python() + " " MORVELTA_SOURCE_DIR "/src/reports/tests/xlsx_dump.py";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < books.size(); ++i) {
        auto p = dir.write("book" + std::to_string(i) + ".xlsx", books[i]);
        names.push_back(p.string());
        cmd += " '" + p.string() + "'";
    }
    json all = json::parse(run(cmd));
    std::vector<json> out;
    for (const std::string &n : names)
        out.push_back(all.at(n));
    return out;
}

inline json read_xlsx(const std::string &book) { return read_xlsx(std::vector{book}).front(); }

/// Sheet names in order.
inline std::vector<std::string> sheet_names(const json &book) {
    std::vector<std::string> out;
    for (const json &s : book.at("sheets"))
        out.push_back(s.at("name").get<std::string>());
    return out;
}

inline const json &sheet(const json &book, const std::string &name) {
    for (const json &s : book.at("sheets"))
        if (s.at("name") == name)
            return s;
    throw std::runtime_error("no sheet " + name);
}

/// The cell's description, or an empty object when the cell holds nothing.
inline json cell(const json &sh, const std::string &ref) {
    const json &cells = sh.at("cells");
    auto it = cells.find(ref);
    return it == cells.end() ? json::object() : *it;
}

inline json value(const json &sh, const std::string &ref) {
    json c = cell(sh, ref);
    return c.contains("v") ? c["v"] : json();
}

inline std::string text(const json &sh, const std::string &ref) {
    json v = value(sh, ref);
    return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump();
}

inline std::string fill(const json &sh, const std::string &ref) {
    json c = cell(sh, ref);
    return c.contains("fill") && c["fill"].is_string() ? c["fill"].get<std::string>() : "";
}

/// A column's width as the spreadsheet program shows it (the file stores it with the padding
/// of the default font: 5 pixels over digits of 7).
inline double width(const json &sh, const std::string &col) {
    const json &w = sh.at("widths");
    if (!w.contains(col))
        return -1;
    return (w[col].get<double>() * 7.0 - 5.0) / 7.0;
}

/// A row's height in points; a row without its own height has the sheet's default.
inline double height(const json &sh, int row) {
    const json &h = sh.at("heights");
    auto k = std::to_string(row);
    if (h.contains(k))
        return h[k].get<double>();
    const json &d = sh.at("default_height");
    return d.is_number() ? d.get<double>() : -1;
}

inline bool merged(const json &sh, const std::string &range) {
    for (const json &m : sh.at("merges"))
        if (m == range)
            return true;
    return false;
}

inline std::string col_letter(int col) {
    std::string s;
    while (col > 0) {
        s.insert(s.begin(), char('A' + (col - 1) % 26));
        col = (col - 1) / 26;
    }
    return s;
}

inline std::string ref(int col, int row) { return col_letter(col) + std::to_string(row); }

/// The values of `row` from column 1 to `n` as texts (numbers dumped).
inline std::vector<std::string> row_texts(const json &sh, int row, int n) {
    std::vector<std::string> out;
    for (int c = 1; c <= n; ++c)
        out.push_back(text(sh, ref(c, row)));
    return out;
}

/// A fixed clock: 2024-03-10T02:30:00Z, which is 09/03/2024 23:30 in BRT.
inline std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::system_clock::time_point{std::chrono::seconds{1710037800}};
}

} // namespace morvelta::reports::testing
