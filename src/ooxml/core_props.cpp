#include "common/calendar_time.h"
#include "ooxml/detail/parts.h"

#include <cstdio>
#include <ctime>

namespace morvelta::ooxml::detail {

std::string w3c_time(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    const std::tm tm = utc_tm(tt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string core_props_xml(const DocProperties &props) {
    const std::string when = w3c_time(props.created);
    XmlWriter w;
    w.open("cp:coreProperties")
        .attr("xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties")
        .attr("xmlns:dc", "http://purl.org/dc/elements/1.1/")
        .attr("xmlns:dcterms", "http://purl.org/dc/terms/")
        .attr("xmlns:dcmitype", "http://purl.org/dc/dcmitype/")
        .attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    w.open("dc:title").text(props.title).close();
    w.open("dc:subject").text(props.subject).close();
    w.open("dc:creator").text(props.author).close();
    w.open("cp:lastModifiedBy").text(props.author).close();
    w.open("cp:revision").text("1").close();
    w.open("dcterms:created").attr("xsi:type", "dcterms:W3CDTF").text(when).close();
    w.open("dcterms:modified").attr("xsi:type", "dcterms:W3CDTF").text(when).close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
