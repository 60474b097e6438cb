/*
 * Keeps the relationships of one package part and writes them as its .rels XML. Callers add a
 * target, get back the id to quote in the part's own XML, and ask for xml() once the part is
 * complete. External targets are first turned into valid URIs and then shared between equal links.
 */
#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

std::string Relationships::add(std::string_view type, std::string target, bool external) {
    return add_uri(std::string(REL_BASE) + std::string(type), std::move(target), external);
}

// Escaping comes before the search, so the stored and the new target are compared in the same
// form. Internal targets are neither escaped nor searched for: adding one twice gives two ids.
std::string Relationships::add_uri(std::string type_uri, std::string target, bool external) {
    if (external) {
        target = uri_target(target);
        for (const Rel &r : m_rels)
            if (r.external && r.type == type_uri && r.target == target)
                return r.id;
    }
    // Entries are not removed, so size plus one is a free number.
    std::string id = "rId" + std::to_string(m_rels.size() + 1);
    m_rels.push_back(Rel{id, std::move(type_uri), std::move(target), external});
    return id;
}

std::string Relationships::xml() const {
    XmlWriter w;
    w.open("Relationships")
        .attr("xmlns", "http://schemas.openxmlformats.org/package/2006/relationships");
    for (const Rel &r : m_rels) {
        w.open("Relationship").attr("Id", r.id).attr("Type", r.type).attr("Target", r.target);
        if (r.external)
            w.attr("TargetMode", "External");
        w.close();
    }
    w.close();
    return w.finish();
}

std::string uri_target(std::string_view address) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    out.reserve(address.size());
    for (std::size_t i = 0; i < address.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        // Keeps what a URI may hold, and a '%' only when two hex digits follow. Other bytes are
        // escaped one by one, so a space becomes %20 and a two-byte UTF-8 letter two escapes.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("-._~:/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) !=
                              std::string_view::npos ||
                          (c == '%' && i + 2 < address.size() && is_hex(address[i + 1]) &&
                           is_hex(address[i + 2]));
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

} // namespace morvelta::ooxml::detail
