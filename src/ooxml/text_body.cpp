// DrawingML text: bodies, paragraphs and runs, shared by text boxes, table cells and notes.

#include "ooxml/detail/parts.h"

#include <cmath>

namespace morvelta::ooxml::detail {

Emu inches_to_emu(double in) { return std::llround(in * static_cast<double>(EMU_PER_INCH)); }

std::int64_t font_hundredths(double points) {
    const double p = std::isfinite(points) ? std::fmin(std::fmax(points, 1.0), 4000.0) : 18.0;
    return std::llround(p * 100.0);
}

void write_solid_fill(XmlWriter &w, std::string_view rgb) {
    w.open("a:solidFill").val("a:srgbClr", rgb).close();
}

void write_typefaces(XmlWriter &w, std::string_view font) {
    w.open("a:latin").attr("typeface", font).close();
    w.open("a:ea").attr("typeface", font).close();
    w.open("a:cs").attr("typeface", font).close();
}

void write_xfrm(XmlWriter &w, std::string_view tag, const Rect &r) {
    w.open(tag);
    w.open("a:off").attr("x", r.x).attr("y", r.y).close();
    w.open("a:ext").attr("cx", r.cx).attr("cy", r.cy).close();
    w.close();
}

namespace {

const char *align_code(Align a) {
    switch (a) {
    case Align::center:
        return "ctr";
    case Align::right:
        return "r";
    case Align::left:
        break;
    }
    return "l";
}

void write_run(XmlWriter &w, const Run &r, Relationships *rels) {
    w.open("a:r").open("a:rPr").attr("lang", "pt-BR");
    if (r.size > 0)
        w.attr("sz", font_hundredths(r.size)).attr("b", r.bold ? 1 : 0);
    w.attr("dirty", 0);
    if (!r.color.empty())
        write_solid_fill(w, r.color);
    if (!r.font.empty())
        write_typefaces(w, r.font);
    if (!r.link.empty() && rels)
        w.open("a:hlinkClick").attr("r:id", rels->add("hyperlink", r.link, true)).close();
    w.close();
    w.open("a:t").text(r.text).close();
    w.close();
}

void write_paragraph(XmlWriter &w, const Paragraph &p, Relationships *rels) {
    w.open("a:p");
    w.open("a:pPr").attr("algn", align_code(p.align));
    w.open("a:lnSpc").val("a:spcPct", std::llround(p.line_spacing * 100000.0)).close();
    w.open("a:spcBef").val("a:spcPts", std::llround(p.space_before * 100.0)).close();
    w.open("a:spcAft").val("a:spcPts", std::llround(p.space_after * 100.0)).close();
    w.close();
    for (const Run &r : p.runs)
        write_run(w, r, rels);
    w.close();
}

} // namespace

void write_text_body(XmlWriter &w, std::string_view tag, const TextBody &body,
                     Relationships *rels) {
    w.open(tag);
    w.open("a:bodyPr")
        .attr("wrap", body.wrap ? "square" : "none")
        .attr("lIns", body.inset_left)
        .attr("tIns", body.inset_top)
        .attr("rIns", body.inset_right)
        .attr("bIns", body.inset_bottom)
        .attr("rtlCol", 0);
    if (body.anchor != Anchor::top)
        w.attr("anchor", body.anchor == Anchor::middle ? "ctr" : "b");
    if (body.shrink_on_overflow)
        w.empty("a:normAutofit");
    w.close();
    w.empty("a:lstStyle");
    if (body.paragraphs.empty())
        w.empty("a:p");
    for (const Paragraph &p : body.paragraphs)
        write_paragraph(w, p, rels);
    w.close();
}

} // namespace morvelta::ooxml::detail

namespace morvelta::ooxml {

Emu inches(double in) { return detail::inches_to_emu(in); }

} // namespace morvelta::ooxml
