// The blank layout every slide uses: no placeholders, the master's colours.

#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

std::string slide_layout_xml() {
    XmlWriter w;
    w.open("p:sldLayout")
        .attr("xmlns:a", NS_A)
        .attr("xmlns:r", NS_R)
        .attr("xmlns:p", NS_P)
        .attr("type", "blank")
        .attr("preserve", "1");
    w.open("p:cSld").attr("name", "Em branco");
    write_empty_shape_tree(w);
    w.close();
    w.open("p:clrMapOvr").empty("a:masterClrMapping").close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
