// The pieces slides are made of: text boxes, the slide frame, notes, the footer, doughnuts with
// their legends, key figures, bar rankings and paged tables.

#include "pptx/detail/deck_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvelta::pptx {

using ooxml::Align;
using ooxml::inches;

namespace {

ooxml::Rect box(double left, double top, double width, double height) {
    return ooxml::Rect{inches(left), inches(top), inches(width), inches(height)};
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos)
            return out;
        start = nl + 1;
    }
}

ooxml::Paragraph paragraph(std::string_view line, double size, std::string_view color, bool bold,
                           Align align, double spacing) {
    ooxml::Paragraph p;
    p.align = align;
    p.line_spacing = spacing;
    p.runs.push_back(ooxml::Run{.text = std::string(line),
                                .font = std::string(FONT),
                                .size = size,
                                .bold = bold,
                                .color = std::string(color)});
    return p;
}

// Paged tables. Heights are kept in hundredths of an inch (rounded up), so page limits compare
// exactly. A table runs from its top down to just above the slide's note.
constexpr double TABLE_TOP = 1.96, TABLE_BOTTOM = 6.5;
constexpr double CELL_SPACING = 1.05, CELL_SIZE = 15, HEADER_SIZE = 12;
constexpr double CELL_PAD_X = 0.12, CELL_PAD_Y = 0.1, WRAP_SLACK = 0.04;
constexpr std::size_t MAX_LINES = 8;

struct TableRow {
    std::vector<std::string> cells; // wrapped and cut
    int height = 0;                 // hundredths of an inch
    std::size_t index = 0;          // position in the rows given
};

int page_height(const std::vector<TableRow> &page) {
    int h = 0;
    for (const TableRow &r : page)
        h += r.height;
    return h;
}

// Height of a row of `lines` lines at `size` points, with the cell's margins.
int row_height(std::size_t lines, double size) {
    const double in =
        static_cast<double>(lines) * _line_height(size, CELL_SPACING) + 2 * CELL_PAD_Y;
    return static_cast<int>(std::ceil(in * 100.0 - 1e-9));
}

// Room for a cell's text in a column `width` inches wide.
double cell_room(double width) { return width - 2 * CELL_PAD_X - WRAP_SLACK; }

} // namespace

void _text(ooxml::Slide &slide, double left, double top, double width, double height,
           std::string_view text, double size, std::string_view color, bool bold, Align align,
           bool fit) {
    const FittedText laid = _fit_text(text, width, height, size, bold, TEXT_SPACING, fit);
    ooxml::TextBox t;
    t.frame = box(left, top, width, height);
    t.body.wrap = true;
    t.body.inset_left = t.body.inset_top = t.body.inset_right = t.body.inset_bottom = 0;
    t.body.shrink_on_overflow = true;
    for (const std::string &line : laid.lines)
        t.body.paragraphs.push_back(paragraph(line, laid.size, color, bold, align, TEXT_SPACING));
    slide.shapes.emplace_back(std::move(t));
}

ooxml::Slide &_slide(ooxml::Presentation &deck, std::string_view title, std::string_view subtitle) {
    ooxml::Slide &s = deck.add_slide();
    s.background = std::string(BG);
    _text(s, LEFT, 0.42, 11.9, 0.7, title, 32, TEXT, true, Align::left, true);
    if (!subtitle.empty())
        _text(s, LEFT, 1.2, 12.1, 0.64, _wrap(subtitle, 12.1, 15), 15, MUTED);
    return s;
}

void _note(ooxml::Slide &slide, std::string_view text) {
    _text(slide, LEFT, 6.55, 12.1, 0.46, _wrap(text, 12.1, 10.5), 10.5, MUTED);
    slide.notes = std::string(text);
}

void _empty(ooxml::Slide &slide, std::string_view text) {
    _text(slide, LEFT, 2.5, 11, 1.6, _wrap(text, 11, 24), 24, MUTED);
}

void _footer(ooxml::Presentation &deck, std::string_view hoje) {
    const std::size_t total = deck.slides().size();
    for (std::size_t i = 0; i < total; ++i) {
        ooxml::Slide &s = deck.slides()[i];
        _text(s, LEFT, 7.13, 2.4, 0.2, "Morvelta", 10, PURPLE, true);
        _text(s, 3, 7.13, 6.2, 0.2, "Gerado em " + std::string(hoje), 9, MUTED);
        char counter[48];
        std::snprintf(counter, sizeof counter, "%02zu / %02zu", i + 1, total);
        _text(s, 11.4, 7.1, 1.33, 0.25, counter, 10, MUTED, false, Align::right);
    }
}

void _chart_background(ooxml::Chart &chart) {
    chart.chart_fill = std::string(BG);
    chart.plot_fill = std::string(BG);
    chart.chart_outline = false;
    chart.plot_outline = false;
    chart.has_title = false;
    chart.has_legend = false;
    chart.font = std::string(FONT);
    chart.font_size = 14;
    chart.text_color = std::string(TEXT);
}

void _donut(ooxml::Slide &slide, double left, double top, double size,
            const std::vector<Item> &items) {
    ooxml::Chart c;
    c.kind = ooxml::ChartKind::doughnut;
    ooxml::ChartSeries ser;
    ser.name = "Quantidade";
    double total = 0;
    for (const Item &it : items) {
        const double v = std::max(0.0, _value(it.value));
        total += v;
        c.categories.push_back(it.label);
        ser.values.push_back(v);
        ser.point_colors.emplace_back(it.color);
    }
    if (total <= 0)
        return;
    ser.outline = false;
    c.series.push_back(std::move(ser));
    _chart_background(c);
    c.hole_size = 76;
    c.data_labels = false;
    slide.shapes.emplace_back(ooxml::ChartFrame{box(left, top, size, size), std::move(c)});
}

void _legend(ooxml::Slide &slide, double left, double top, double width,
             const std::vector<Item> &items, double row_height) {
    double total = 0;
    for (const Item &it : items)
        total += _value(it.value);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item &it = items[i];
        const double y = top + static_cast<double>(i) * row_height;
        _text(slide, left, y, width - 2.2, 0.42, it.label, 17, it.color);
        _text(slide, left + width - 2.1, y, 1.1, 0.42, _num(it.value), 18, TEXT, true, Align::right,
              true);
        _text(slide, left + width - 1, y, 1, 0.42,
              total > 0 ? _pct(_value(it.value) / total) : "n/d", 15, MUTED, false, Align::right,
              true);
    }
}

void _kpi(ooxml::Slide &slide, double left, double top, double width, std::string_view label,
          std::string_view value, std::string_view color, double size) {
    _text(slide, left, top, width, 0.8, value, size, color, true, Align::left, true);
    _text(slide, left, top + 0.88, width, 0.8, _wrap(label, width, 16), 16, MUTED);
}

void _rank(ooxml::Presentation &deck, std::string_view title, std::string_view subtitle,
           const std::vector<RankRow> &rows, const std::vector<std::string> &series,
           const std::vector<std::string_view> &colors, std::string_view note) {
    std::vector<const RankRow *> kept;
    std::vector<double> sums;
    for (const RankRow &r : rows) {
        double sum = 0;
        for (double v : r.values)
            sum += _value(v);
        if (sum > 0) {
            kept.push_back(&r);
            sums.push_back(sum);
        }
    }
    ooxml::Slide &s = _slide(deck, title, subtitle);
    if (kept.empty()) {
        _empty(s, "Não há dados para este ranking nesta análise.");
        return;
    }
    const double step = 3.95 / static_cast<double>(kept.size());
    _text(s, 10.95, 1.78, 1.75, 0.28, "TOTAL", 10, MUTED, false, Align::right);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const double y = 2.18 + static_cast<double>(i) * step + (step - 0.48) / 2;
        // with many rows a label's box is no taller than its row, so two rows never share room
        _text(s, LEFT, y, 3.05, std::min(0.55, step),
              _cut_lines(_wrap(kept[i]->label, 3.05, 15), 2), 15);
        _text(s, 11.1, y, 1.6, 0.5, _num(sums[i]), 18, TEXT, true, Align::right, true);
    }

    ooxml::Chart c;
    c.kind = ooxml::ChartKind::bar;
    c.horizontal = true;
    c.grouping = series.size() > 1 ? ooxml::BarGrouping::stacked : ooxml::BarGrouping::clustered;
    // categories run bottom-up in a bar chart: reversed, the first row is drawn at the top
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        c.categories.push_back((*it)->label);
    for (std::size_t j = 0; j < series.size(); ++j) {
        ooxml::ChartSeries ser;
        ser.name = series[j];
        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            ser.values.push_back(j < (*it)->values.size() ? _value((*it)->values[j]) : 0.0);
        ser.color = std::string(j < colors.size() ? colors[j] : BLUE);
        ser.outline = false;
        c.series.push_back(std::move(ser));
    }
    _chart_background(c);
    c.gap_width = 65;
    c.data_labels = false;
    c.axes_visible = false;
    c.major_gridlines = false;
    c.value_min = 0;
    c.value_max = std::max(1.0, *std::max_element(sums.begin(), sums.end()));
    c.plot_layout = ooxml::ManualLayout{}; // inner, edge, edge, factor, factor, 0, 0, 1, 1
    s.shapes.emplace_back(ooxml::ChartFrame{box(3.9, 2.18, 6.9, 3.95), std::move(c)});

    _note(s, note);
    for (std::size_t j = 0; j < series.size(); ++j)
        _text(s, 3.9 + static_cast<double>(j) * 3.5, 6.22, 3.4, 0.25, series[j], 11,
              j < colors.size() ? colors[j] : BLUE);

    std::string notes = std::string(note) + "\n";
    for (const RankRow *r : kept) {
        std::vector<std::string> parts;
        for (std::size_t j = 0; j < series.size(); ++j)
            parts.push_back(series[j] + " = " + _num(j < r->values.size() ? r->values[j] : 0.0));
        notes += "\n" + r->label + ": " + _join(parts, ", ");
    }
    s.notes = std::move(notes);
}

ooxml::TableCell _cell(std::string_view text, std::string_view background, std::string_view color,
                       double size, bool bold, Align align) {
    ooxml::TableCell c;
    c.fill = std::string(background);
    c.body.inset_left = c.body.inset_right = inches(CELL_PAD_X);
    c.body.inset_top = c.body.inset_bottom = inches(CELL_PAD_Y);
    c.body.anchor = ooxml::Anchor::middle;
    c.body.wrap = true;
    for (std::string_view line : split_lines(text))
        c.body.paragraphs.push_back(paragraph(line, size, color, bold, align, CELL_SPACING));
    const ooxml::Border line{6350, std::string(BG)};
    c.left = c.right = c.top = c.bottom = line;
    return c;
}

void _table_pages(ooxml::Presentation &deck, std::string_view title, std::string_view subtitle,
                  const std::vector<std::string> &headers,
                  const std::vector<std::vector<std::string>> &rows,
                  const std::vector<double> &widths, std::string_view note,
                  const std::vector<std::string> *links) {
    if (rows.empty()) {
        ooxml::Slide &s = _slide(deck, title, subtitle);
        _empty(s, "Nenhum item encontrado nesta seleção.");
        return;
    }

    const auto width_of = [&](std::size_t j) { return j < widths.size() ? widths[j] : 1.0; };
    std::size_t header_lines = 1;
    std::vector<std::string> header_texts;
    for (std::size_t j = 0; j < headers.size(); ++j) {
        header_texts.push_back(_wrap(headers[j], cell_room(width_of(j)), HEADER_SIZE, true));
        header_lines = std::max(header_lines, split_lines(header_texts.back()).size());
    }
    const int header_h = row_height(header_lines, HEADER_SIZE);

    std::vector<TableRow> measured;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        TableRow row;
        row.index = r;
        std::vector<std::string> wrapped;
        std::size_t lines = 1;
        for (std::size_t j = 0; j < rows[r].size(); ++j) {
            const bool last = j + 1 == rows[r].size(); // drawn bold
            wrapped.push_back(_wrap(rows[r][j], cell_room(width_of(j)), CELL_SIZE, last));
            lines = std::max(lines, split_lines(wrapped.back()).size());
        }
        if (lines > MAX_LINES) {
            for (std::string &v : wrapped)
                v = _cut_lines(v, MAX_LINES);
            lines = MAX_LINES;
        }
        row.cells = std::move(wrapped);
        row.height = row_height(lines, CELL_SIZE);
        measured.push_back(std::move(row));
    }

    // each page takes as many rows as it holds before the next one starts
    const int page_max =
        static_cast<int>(std::floor((TABLE_BOTTOM - TABLE_TOP) * 100.0 + 1e-9)) - header_h;
    std::vector<std::vector<TableRow>> pages(1);
    for (TableRow &row : measured) {
        if (!pages.back().empty() && page_height(pages.back()) + row.height > page_max)
            pages.emplace_back();
        pages.back().push_back(std::move(row));
    }

    ooxml::Emu table_width = 0;
    std::vector<ooxml::Emu> columns;
    for (double w : widths) {
        columns.push_back(inches(w));
        table_width += columns.back();
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::string page_title(title);
        if (pages.size() > 1)
            page_title += " (" + std::to_string(p + 1) + "/" + std::to_string(pages.size()) + ")";
        ooxml::Slide &s = _slide(deck, page_title, subtitle);

        ooxml::Table t;
        t.columns = columns;
        t.first_row = false;
        t.band_row = false;
        std::vector<ooxml::TableCell> header;
        for (const std::string &h : header_texts)
            header.push_back(_cell(h, GRID, MUTED, HEADER_SIZE, true));
        t.rows.push_back(std::move(header));
        t.row_heights.push_back(inches(header_h / 100.0));
        const int body_h = page_height(pages[p]);
        std::string notes = std::string(note) + "\n";
        for (std::size_t i = 0; i < pages[p].size(); ++i) {
            const TableRow &row = pages[p][i];
            const std::string_view bg = (i + 1) % 2 == 1 ? SURFACE : BG;
            std::vector<ooxml::TableCell> cells;
            for (std::size_t j = 0; j < row.cells.size(); ++j) {
                const bool last = j + 1 == row.cells.size();
                cells.push_back(last
                                    ? _cell(row.cells[j], bg, PURPLE, CELL_SIZE, true, Align::right)
                                    : _cell(row.cells[j], bg, TEXT, CELL_SIZE));
            }
            const std::string *link =
                links && row.index < links->size() && !(*links)[row.index].empty()
                    ? &(*links)[row.index]
                    : nullptr;
            if (link && !cells.empty())
                for (ooxml::Paragraph &para : cells[0].body.paragraphs)
                    for (ooxml::Run &run : para.runs)
                        run.link = *link;
            t.rows.push_back(std::move(cells));
            t.row_heights.push_back(inches(row.height / 100.0));
            notes += "\n" + _join(rows[row.index], " / ");
            if (link)
                notes += "\n" + *link;
        }
        t.frame = ooxml::Rect{inches(LEFT), inches(TABLE_TOP), table_width,
                              inches((header_h + body_h) / 100.0)};
        s.shapes.emplace_back(std::move(t));
        _note(s, note);
        s.notes = std::move(notes);
    }
}

} // namespace morvelta::pptx
