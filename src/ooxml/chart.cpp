// A chart part: doughnut or bar chart over the data of its embedded workbook, with the cached
// values that applications draw before the workbook is opened.

#include "ooxml/detail/parts.h"

#include <charconv>
#include <cmath>

namespace morvelta::ooxml::detail {

namespace {

std::string column_letter(std::size_t index) { // 0 -> A
    std::string s;
    std::size_t n = index + 1;
    while (n > 0) {
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return s;
}

std::string number(double v) {
    if (!std::isfinite(v))
        v = 0;
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string ref(std::size_t col, std::size_t first_row, std::size_t last_row) {
    std::string r =
        std::string(CHART_SHEET) + "!$" + column_letter(col) + "$" + std::to_string(first_row);
    if (last_row != first_row)
        r += ":$" + column_letter(col) + "$" + std::to_string(last_row);
    return r;
}

void shape_props(XmlWriter &w, std::string_view fill, bool outline) {
    w.open("c:spPr");
    if (!fill.empty())
        write_solid_fill(w, fill);
    if (!outline)
        w.open("a:ln").empty("a:noFill").close();
    w.close();
}

void hidden_labels(XmlWriter &w) {
    w.open("c:dLbls");
    for (const char *tag : {"c:showLegendKey", "c:showVal", "c:showCatName", "c:showSerName",
                            "c:showPercent", "c:showBubbleSize"})
        w.val(tag, 0);
    w.close();
}

void series(XmlWriter &w, const Chart &c, std::size_t s) {
    const ChartSeries &ser = c.series[s];
    const std::size_t n = c.categories.size();
    w.open("c:ser");
    w.val("c:idx", static_cast<std::int64_t>(s));
    w.val("c:order", static_cast<std::int64_t>(s));
    w.open("c:tx").open("c:strRef");
    w.open("c:f").text(ref(s + 1, 1, 1)).close();
    w.open("c:strCache").val("c:ptCount", 1);
    w.open("c:pt").attr("idx", 0).open("c:v").text(ser.name).close().close();
    w.close().close().close();
    if (!ser.color.empty() || !ser.outline)
        shape_props(w, ser.color, ser.outline);
    if (c.kind == ChartKind::bar)
        w.val("c:invertIfNegative", 0);
    for (std::size_t i = 0; i < ser.point_colors.size() && i < n; ++i) {
        w.open("c:dPt").val("c:idx", static_cast<std::int64_t>(i));
        if (c.kind == ChartKind::bar)
            w.val("c:invertIfNegative", 0);
        w.val("c:bubble3D", 0);
        shape_props(w, ser.point_colors[i], ser.outline);
        w.close();
    }
    if (n > 0) {
        w.open("c:cat").open("c:strRef");
        w.open("c:f").text(ref(0, 2, n + 1)).close();
        w.open("c:strCache").val("c:ptCount", static_cast<std::int64_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            w.open("c:pt")
                .attr("idx", static_cast<std::int64_t>(i))
                .open("c:v")
                .text(c.categories[i])
                .close()
                .close();
        w.close().close().close();
        w.open("c:val").open("c:numRef");
        w.open("c:f").text(ref(s + 1, 2, n + 1)).close();
        w.open("c:numCache");
        w.open("c:formatCode").text("General").close();
        w.val("c:ptCount", static_cast<std::int64_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            const double v = i < ser.values.size() ? ser.values[i] : 0.0;
            w.open("c:pt")
                .attr("idx", static_cast<std::int64_t>(i))
                .open("c:v")
                .text(number(v))
                .close()
                .close();
        }
        w.close().close().close();
    }
    w.close();
}

void axis_common(XmlWriter &w, const Chart &c, std::string_view pos) {
    w.val("c:delete", c.axes_visible ? 0 : 1);
    w.val("c:axPos", pos);
}

void axis_tail(XmlWriter &w, const Chart &c) {
    w.val("c:majorTickMark", c.axes_visible ? "out" : "none");
    w.val("c:minorTickMark", "none");
    w.val("c:tickLblPos", c.axes_visible ? "nextTo" : "none");
    if (!c.axes_visible)
        w.open("c:spPr").open("a:ln").empty("a:noFill").close().close();
}

void bar_axes(XmlWriter &w, const Chart &c) {
    w.open("c:catAx");
    w.val("c:axId", 1);
    w.open("c:scaling").val("c:orientation", "minMax").close();
    axis_common(w, c, c.horizontal ? "l" : "b");
    axis_tail(w, c);
    w.val("c:crossAx", 2);
    w.val("c:crosses", "autoZero");
    w.val("c:auto", 1);
    w.val("c:lblAlgn", "ctr");
    w.val("c:lblOffset", 100);
    w.val("c:noMultiLvlLbl", 0);
    w.close();

    w.open("c:valAx");
    w.val("c:axId", 2);
    w.open("c:scaling").val("c:orientation", "minMax");
    if (c.value_max)
        w.val("c:max", number(*c.value_max));
    if (c.value_min)
        w.val("c:min", number(*c.value_min));
    w.close();
    axis_common(w, c, c.horizontal ? "b" : "l");
    if (c.major_gridlines)
        w.empty("c:majorGridlines");
    w.open("c:numFmt").attr("formatCode", "General").attr("sourceLinked", 1).close();
    axis_tail(w, c);
    w.val("c:crossAx", 1);
    w.val("c:crosses", "autoZero");
    w.val("c:crossBetween", "between");
    w.close();
}

void manual_layout(XmlWriter &w, const ManualLayout &m) {
    w.open("c:manualLayout");
    w.val("c:layoutTarget", m.target);
    w.val("c:xMode", m.x_mode);
    w.val("c:yMode", m.y_mode);
    w.val("c:wMode", m.w_mode);
    w.val("c:hMode", m.h_mode);
    w.val("c:x", number(m.x));
    w.val("c:y", number(m.y));
    w.val("c:w", number(m.w));
    w.val("c:h", number(m.h));
    w.close();
}

} // namespace

std::string chart_xml(const Chart &c, std::string_view workbook_rid) {
    XmlWriter w;
    w.open("c:chartSpace").attr("xmlns:c", NS_C).attr("xmlns:a", NS_A).attr("xmlns:r", NS_R);
    w.val("c:date1904", 0);
    w.val("c:lang", "pt-BR");
    w.val("c:roundedCorners", 0);
    w.open("c:chart");
    if (!c.has_title)
        w.val("c:autoTitleDeleted", 1);
    w.open("c:plotArea");
    w.open("c:layout");
    if (c.plot_layout)
        manual_layout(w, *c.plot_layout);
    w.close();
    if (c.kind == ChartKind::doughnut) {
        w.open("c:doughnutChart");
        w.val("c:varyColors", 1);
        for (std::size_t s = 0; s < c.series.size(); ++s)
            series(w, c, s);
        if (!c.data_labels)
            hidden_labels(w);
        w.val("c:firstSliceAng", 0);
        w.val("c:holeSize", c.hole_size);
        w.close();
    } else {
        w.open("c:barChart");
        w.val("c:barDir", c.horizontal ? "bar" : "col");
        w.val("c:grouping", c.grouping == BarGrouping::stacked ? "stacked" : "clustered");
        w.val("c:varyColors", 0);
        for (std::size_t s = 0; s < c.series.size(); ++s)
            series(w, c, s);
        if (!c.data_labels)
            hidden_labels(w);
        w.val("c:gapWidth", c.gap_width);
        // stacked bars must overlap fully or each series is drawn beside the other
        if (c.grouping == BarGrouping::stacked)
            w.val("c:overlap", 100);
        w.val("c:axId", 1);
        w.val("c:axId", 2);
        w.close();
        bar_axes(w, c);
    }
    if (!c.plot_fill.empty() || !c.plot_outline)
        shape_props(w, c.plot_fill, c.plot_outline);
    w.close(); // plotArea
    if (c.has_legend) {
        w.open("c:legend").val("c:legendPos", "r").val("c:overlay", 0).close();
    }
    w.val("c:plotVisOnly", 1);
    w.val("c:dispBlanksAs", "gap");
    w.close(); // chart
    if (!c.chart_fill.empty() || !c.chart_outline)
        shape_props(w, c.chart_fill, c.chart_outline);
    if (!c.font.empty() || !c.text_color.empty()) {
        w.open("c:txPr").empty("a:bodyPr").empty("a:lstStyle");
        w.open("a:p").open("a:pPr").open("a:defRPr").attr("sz", font_hundredths(c.font_size));
        if (!c.text_color.empty())
            write_solid_fill(w, c.text_color);
        if (!c.font.empty())
            write_typefaces(w, c.font);
        w.close().close();
        w.open("a:endParaRPr").attr("lang", "pt-BR").close();
        w.close().close();
    }
    w.open("c:externalData").attr("r:id", workbook_rid).val("c:autoUpdate", 0).close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
