// A slide: its background and its shapes (text boxes, tables and chart frames), each with an
// id unique in the slide.

#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

namespace {

// A width of zero or less writes no element at all, which leaves that edge to the table style.
void border(XmlWriter &w, std::string_view tag, const Border &b) {
    if (b.width <= 0)
        return;
    w.open(tag).attr("w", b.width).attr("cap", "flat").attr("cmpd", "sng").attr("algn", "ctr");
    write_solid_fill(w, b.color);
    w.val("a:prstDash", "solid");
    w.close();
}

// Links in the text add their relationships to rels while the body is being written.
void text_box(XmlWriter &w, int id, const TextBox &t, Relationships &rels) {
    w.open("p:sp").open("p:nvSpPr");
    w.open("p:cNvPr").attr("id", id).attr("name", "Texto " + std::to_string(id)).close();
    w.open("p:cNvSpPr").attr("txBox", 1).close();
    w.empty("p:nvPr");
    w.close();
    w.open("p:spPr");
    write_xfrm(w, "a:xfrm", t.frame);
    w.open("a:prstGeom").attr("prst", "rect").empty("a:avLst").close();
    w.empty("a:noFill");
    w.close();
    write_text_body(w, "p:txBody", t.body, &rels);
    w.close();
}

// The columns decide the shape of the grid: each row gets exactly one cell per column, whatever
// its own length.
void table(XmlWriter &w, int id, const Table &t, Relationships &rels) {
    w.open("p:graphicFrame").open("p:nvGraphicFramePr");
    w.open("p:cNvPr").attr("id", id).attr("name", "Tabela " + std::to_string(id)).close();
    w.open("p:cNvGraphicFramePr").open("a:graphicFrameLocks").attr("noGrp", 1).close().close();
    w.empty("p:nvPr");
    w.close();
    write_xfrm(w, "p:xfrm", t.frame);
    w.open("a:graphic").open("a:graphicData").attr("uri", URI_TABLE).open("a:tbl");
    w.open("a:tblPr").attr("firstRow", t.first_row ? 1 : 0).attr("bandRow", t.band_row ? 1 : 0);
    w.close();
    w.open("a:tblGrid");
    for (Emu c : t.columns)
        w.open("a:gridCol").attr("w", c).close();
    w.close();
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        // Rows past the end of row_heights get height 0.
        w.open("a:tr").attr("h", i < t.row_heights.size() ? t.row_heights[i] : 0);
        for (std::size_t j = 0; j < t.columns.size(); ++j) {
            static const TableCell blank{};
            // With three columns, a row of two cells gets a blank third one, and a fourth cell in
            // a row is left out. The blank is shared and const, so filling gaps costs no
            // allocation.
            const TableCell &c = j < t.rows[i].size() ? t.rows[i][j] : blank;
            w.open("a:tc");
            write_text_body(w, "a:txBody", c.body, &rels);
            // A table cell takes its margins and anchor from a:tcPr, not from the body properties
            // write_text_body has just written, so they are repeated here.
            w.open("a:tcPr")
                .attr("marL", c.body.inset_left)
                .attr("marR", c.body.inset_right)
                .attr("marT", c.body.inset_top)
                .attr("marB", c.body.inset_bottom);
            if (c.body.anchor != Anchor::top)
                w.attr("anchor", c.body.anchor == Anchor::middle ? "ctr" : "b");
            // The schema wants the edges in this order, left, right, top, bottom, and the fill
            // after them.
            border(w, "a:lnL", c.left);
            border(w, "a:lnR", c.right);
            border(w, "a:lnT", c.top);
            border(w, "a:lnB", c.bottom);
            if (!c.fill.empty())
                write_solid_fill(w, c.fill);
            w.close();
            w.close();
        }
        w.close();
    }
    // Closes a:tbl, a:graphicData and a:graphic, then the frame itself.
    w.close().close().close();
    w.close();
}

// Holds only a reference: rid has to be the relationship, in this slide's own list, that leads to
// the chart part.
void chart_frame(XmlWriter &w, int id, const ChartFrame &c, std::string_view rid) {
    w.open("p:graphicFrame").open("p:nvGraphicFramePr");
    w.open("p:cNvPr").attr("id", id).attr("name", "Grafico " + std::to_string(id)).close();
    w.empty("p:cNvGraphicFramePr");
    w.empty("p:nvPr");
    w.close();
    write_xfrm(w, "p:xfrm", c.frame);
    w.open("a:graphic").open("a:graphicData").attr("uri", NS_C);
    w.open("c:chart").attr("xmlns:c", NS_C).attr("r:id", rid).close();
    w.close().close();
    w.close();
}

} // namespace

// chart_rids must hold one id per chart frame, in shape order. rels is written to as well as used:
// links found in the text are added to it, so its XML may be taken only afterwards.
std::string slide_xml(const Slide &slide, const std::vector<std::string> &chart_rids,
                      Relationships &rels) {
    XmlWriter w;
    w.open("p:sld").attr("xmlns:a", NS_A).attr("xmlns:r", NS_R).attr("xmlns:p", NS_P);
    w.open("p:cSld");
    // Without a background of its own the slide shows the master's. When there is one, it has to
    // stand before the shape tree.
    if (!slide.background.empty()) {
        w.open("p:bg").open("p:bgPr");
        write_solid_fill(w, slide.background);
        w.empty("a:effectLst");
        w.close().close();
    }
    open_shape_tree(w);
    w.empty("p:grpSpPr");
    // Id 1 belongs to the tree's own group, written by open_shape_tree.
    int id = 2;
    // Counts charts only, while id counts every shape. For text, chart, table, chart the ids are 2
    // to 5 and the charts, 3 and 5, take chart_rids[0] and [1]. Too few ids make at() throw
    // std::out_of_range.
    std::size_t chart = 0;
    for (const Shape &s : slide.shapes) {
        if (const auto *t = std::get_if<TextBox>(&s))
            text_box(w, id, *t, rels);
        else if (const auto *tb = std::get_if<Table>(&s))
            table(w, id, *tb, rels);
        else if (const auto *c = std::get_if<ChartFrame>(&s))
            chart_frame(w, id, *c, chart_rids.at(chart++));
        ++id;
    }
    // Closes the p:spTree that open_shape_tree left open, then p:cSld.
    w.close();
    w.close();
    w.open("p:clrMapOvr").empty("a:masterClrMapping").close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
