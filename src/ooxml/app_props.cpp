#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

std::string app_props_xml(std::size_t slides, std::size_t notes) {
    XmlWriter w;
    w.open("Properties")
        .attr("xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties")
        .attr("xmlns:vt", "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes");
    w.open("Application").text("Morvelta").close();
    w.open("PresentationFormat").text("Widescreen").close();
    w.open("Slides").text(std::to_string(slides)).close();
    w.open("Notes").text(std::to_string(notes)).close();
    w.open("HiddenSlides").text("0").close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
