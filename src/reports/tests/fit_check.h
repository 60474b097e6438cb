#pragma once
// Test helper: reads a workbook back (openpyxl, through xlsx_dump.py), formats every cell with
// its number format as the spreadsheet shows it and lists each cell whose text is wider than
// its column (or merged columns) or taller than its row, in Calibri's metrics.

#include "reports/fit.h"
#include "xlsx_reader.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace morvelta::reports::testing {

/// Column number (1 = A) of a column's letters.
inline int col_number(const std::string &letters) {
    int n = 0;
    for (char c : letters)
        n = n * 26 + (c - 'A' + 1);
    return n;
}

struct CellRef {
    int col = 0, row = 0;
};

inline CellRef parse_ref(const std::string &ref) {
    std::size_t i = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z')
        ++i;
    return {col_number(ref.substr(0, i)), std::atoi(ref.c_str() + i)};
}

/// Every cut or covered text of `book`, one line each ("Sheet!B7 'R$ 130.479,10' needs 86 px,
/// has 77"); empty when everything shows whole.
inline std::vector<std::string> cut_texts(const json &book) {
    std::vector<std::string> out;
    for (const json &sh : book.at("sheets")) {
        const std::string name = sh.at("name");
        auto col_width = [&](int col) {
            const json &w = sh.at("widths");
            const std::string letter = col_letter(col);
            return w.contains(letter) ? (w[letter].get<double>() * 7.0 - 5.0) / 7.0
                                      : LARGURA_PADRAO;
        };
        auto row_height = [&](int row) {
            const json &h = sh.at("heights");
            const std::string k = std::to_string(row);
            if (h.contains(k))
                return h[k].get<double>();
            return sh.at("default_height").is_number() ? sh["default_height"].get<double>()
                                                       : ALTURA_PADRAO;
        };
        // merged ranges by their top-left cell; the other cells of a range show nothing
        std::map<std::pair<int, int>, std::pair<int, int>>
            merges; // (row, col) -> (last col, last row)
        for (const json &m : sh.at("merges")) {
            const std::string r = m;
            const auto colon = r.find(':');
            const CellRef a = parse_ref(r.substr(0, colon)), b = parse_ref(r.substr(colon + 1));
            merges[{a.row, a.col}] = {b.col, b.row};
        }
        for (const auto &[ref, c] : sh.at("cells").items()) {
            if (!c.contains("v") || c["v"].is_null())
                continue;
            const CellRef at = parse_ref(ref);
            int last_col = at.col, last_row = at.row;
            if (auto m = merges.find({at.row, at.col}); m != merges.end())
                std::tie(last_col, last_row) = m->second;
            std::vector<double> widths;
            for (int k = at.col; k <= last_col; ++k)
                widths.push_back(col_width(k));
            double height = 0;
            for (int k = at.row; k <= last_row; ++k)
                height += row_height(k);
            const double px = px_colunas(widths);

            Cell value;
            const bool number = c["v"].is_number();
            if (number)
                value = c["v"].get<double>();
            else
                value = c["v"].is_string() ? c["v"].get<std::string>() : c["v"].dump();
            const std::string fmt = c.value("fmt", std::string("General"));
            const std::string text = texto_exibido(value, fmt);
            const FonteCelula font{c["size"].is_number() ? c["size"].get<double>() : 11.0,
                                   c.value("bold", false)};
            const bool wrap = c.value("wrap", false) && !number;

            std::ostringstream why;
            int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
            if (wrap) {
                lines = linhas(text, font, px);
            } else if (const double need = largura_px(text, font); need > px + 0.01) {
                why << "needs " << need << " px, has " << px << "; ";
            }
            if (const double need = altura_para(lines, font); need > height + 0.01)
                why << lines << " lines need " << need << " pt, row has " << height;
            if (!why.str().empty())
                out.push_back(name + "!" + ref + " '" + text.substr(0, 60) + "' " + why.str());
        }
    }
    return out;
}

} // namespace morvelta::reports::testing
