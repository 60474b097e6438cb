#pragma once
// The drawing records of a presentation: text boxes, tables and charts placed on a slide, in
// EMU (914400 to the inch). Plain values: the part writers turn them into DrawingML.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvelta::ooxml {

using Emu = std::int64_t;
inline constexpr Emu EMU_PER_INCH = 914400;

/// `in` inches in EMU, to the nearest unit.
Emu inches(double in);

struct Rect {
    Emu x = 0, y = 0, cx = 0, cy = 0;
};

enum class Align { left, center, right };
enum class Anchor { top, middle, bottom };

/// A run of text in one font; colours are "RRGGBB". A non-empty `link` makes the run a
/// hyperlink to that external address.
struct Run {
    std::string text;
    std::string font;
    double size = 18; // points
    bool bold = false;
    std::string color;
    std::string link;
};

struct Paragraph {
    std::vector<Run> runs;
    Align align = Align::left;
    double line_spacing = 1.0; // multiple of single spacing
    double space_before = 0;   // points
    double space_after = 0;    // points
};

struct TextBody {
    std::vector<Paragraph> paragraphs;
    bool wrap = true;
    Emu inset_left = 91440, inset_top = 45720, inset_right = 91440, inset_bottom = 45720;
    Anchor anchor = Anchor::top;
    /// Lets the viewer shrink the text when it overflows the frame (`a:normAutofit`): a
    /// safety net for fonts wider than the ones the layout was measured with.
    bool shrink_on_overflow = false;
};

struct TextBox {
    Rect frame;
    TextBody body;
};

/// A cell border line; a width of 0 draws none.
struct Border {
    Emu width = 0;
    std::string color;
};

struct TableCell {
    TextBody body;
    std::string fill; // empty: no fill
    Border left, right, top, bottom;
};

struct Table {
    Rect frame;
    std::vector<Emu> columns;
    std::vector<Emu> row_heights;
    std::vector<std::vector<TableCell>> rows;
    bool first_row = false;
    bool band_row = false;
};

enum class ChartKind { doughnut, bar };
enum class BarGrouping { clustered, stacked };

struct ChartSeries {
    std::string name;
    std::vector<double> values;            // one per category
    std::string color;                     // fill of the whole series (empty: the application's)
    std::vector<std::string> point_colors; // per category fill (doughnut slices)
    bool outline = false;
};

/// A manual layout of the plot area, as DrawingML writes it.
struct ManualLayout {
    std::string target = "inner";
    std::string x_mode = "edge", y_mode = "edge", w_mode = "factor", h_mode = "factor";
    double x = 0, y = 0, w = 1, h = 1;
};

struct Chart {
    ChartKind kind = ChartKind::bar;
    std::vector<std::string> categories;
    std::vector<ChartSeries> series;
    // doughnut
    int hole_size = 50; // per cent
    // bar
    bool horizontal = true;
    BarGrouping grouping = BarGrouping::clustered;
    int gap_width = 150;
    std::optional<double> value_min, value_max;
    bool axes_visible = true;
    bool major_gridlines = true;
    // frame
    bool has_title = false;
    bool has_legend = true;
    bool data_labels = false;
    std::string chart_fill, plot_fill; // empty: none set
    bool chart_outline = true, plot_outline = true;
    std::string font;
    double font_size = 10;
    std::string text_color;
    std::optional<ManualLayout> plot_layout;
};

struct ChartFrame {
    Rect frame;
    Chart chart;
};

using Shape = std::variant<TextBox, Table, ChartFrame>;

struct Slide {
    std::string background; // solid fill "RRGGBB", empty: the master's
    std::vector<Shape> shapes;
    std::optional<std::string> notes; // speaker notes, one paragraph per line
};

} // namespace morvelta::ooxml
