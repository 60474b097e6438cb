// The one slide master: no placeholders of its own, the standard colour mapping and text
// styles in the theme's fonts.

#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

namespace {

// Sets the first list level only. Sizes are hundredths of a point, so 4400 is 44 pt.
void text_style(XmlWriter &w, std::string_view tag, int size, std::string_view font) {
    w.open(tag);
    w.open("a:lvl1pPr").attr("algn", "l");
    w.open("a:defRPr").attr("sz", size).attr("kern", 1200);
    // tx1 is a mapped name: write_color_map turns it into the theme's dk1.
    w.open("a:solidFill").val("a:schemeClr", "tx1").close();
    w.open("a:latin").attr("typeface", font).close();
    w.close();
    w.close();
    w.close();
}

} // namespace

// Writes the complete tree and closes it, so no shape can be added after it; a part with shapes
// starts from open_shape_tree.
void write_empty_shape_tree(XmlWriter &w) {
    open_shape_tree(w);
    w.open("p:grpSpPr");
    w.open("a:xfrm");
    w.open("a:off").attr("x", 0).attr("y", 0).close();
    w.open("a:ext").attr("cx", 0).attr("cy", 0).close();
    w.open("a:chOff").attr("x", 0).attr("y", 0).close();
    w.open("a:chExt").attr("cx", 0).attr("cy", 0).close();
    w.close();
    w.close();
    w.close();
}

// Leaves p:spTree open. The caller must write p:grpSpPr next, then its shapes with ids from 2 up,
// and close the tree itself.
void open_shape_tree(XmlWriter &w) {
    w.open("p:spTree");
    w.open("p:nvGrpSpPr");
    w.open("p:cNvPr").attr("id", 1).attr("name", "").close();
    w.empty("p:cNvGrpSpPr").empty("p:nvPr");
    w.close();
}

// Layout, slides and notes slides refer to this mapping through a:masterClrMapping, so a change
// here recolours them too.
void write_color_map(XmlWriter &w) {
    w.open("p:clrMap")
        .attr("bg1", "lt1")
        .attr("tx1", "dk1")
        .attr("bg2", "lt2")
        .attr("tx2", "dk2")
        .attr("accent1", "accent1")
        .attr("accent2", "accent2")
        .attr("accent3", "accent3")
        .attr("accent4", "accent4")
        .attr("accent5", "accent5")
        .attr("accent6", "accent6")
        .attr("hlink", "hlink")
        .attr("folHlink", "folHlink")
        .close();
}

std::string slide_master_xml(std::string_view layout_rid) {
    XmlWriter w;
    w.open("p:sldMaster").attr("xmlns:a", NS_A).attr("xmlns:r", NS_R).attr("xmlns:p", NS_P);
    w.open("p:cSld");
    w.open("p:bg").open("p:bgRef").attr("idx", 1001).val("a:schemeClr", "bg1").close().close();
    write_empty_shape_tree(w);
    w.close();
    write_color_map(w);
    w.open("p:sldLayoutIdLst");
    // One above the master's id in presentation_xml, since the two may not be equal.
    w.open("p:sldLayoutId").attr("id", std::int64_t{2147483649}).attr("r:id", layout_rid).close();
    w.close();
    w.open("p:txStyles");
    // "+mj-lt" and "+mn-lt" stand for the theme's heading and body Latin fonts, so a font changed
    // in the theme reaches these styles.
    text_style(w, "p:titleStyle", 4400, "+mj-lt");
    text_style(w, "p:bodyStyle", 2800, "+mn-lt");
    text_style(w, "p:otherStyle", 1800, "+mn-lt");
    w.close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
