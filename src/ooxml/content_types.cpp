#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

ContentTypes::ContentTypes() {
    add_default("rels", "application/vnd.openxmlformats-package.relationships+xml");
    add_default("xml", "application/xml");
}

void ContentTypes::add_default(std::string extension, std::string type) {
    for (const auto &[ext, t] : m_defaults)
        if (ext == extension)
            return;
    m_defaults.emplace_back(std::move(extension), std::move(type));
}

void ContentTypes::add_override(std::string part, std::string type) {
    m_overrides.emplace_back(std::move(part), std::move(type));
}

std::string ContentTypes::xml() const {
    XmlWriter w;
    w.open("Types").attr("xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
    for (const auto &[ext, type] : m_defaults)
        w.open("Default").attr("Extension", ext).attr("ContentType", type).close();
    for (const auto &[part, type] : m_overrides)
        w.open("Override").attr("PartName", part).attr("ContentType", type).close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
