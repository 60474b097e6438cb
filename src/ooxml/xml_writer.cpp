#include "ooxml/xml_writer.h"

#include "common/text.h"

#include <stdexcept>

namespace morvelta::ooxml {

namespace {

// Length of the well-formed UTF-8 character at s[i] that XML may hold (U+FFFE and U+FFFF
// may not), or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t n = utf8_decode(s, i, cp);
    return cp == 0xFFFE || cp == 0xFFFF ? 0 : n;
}

// What the text is written as: kept as it is (only mended), character data, or an attribute
// value.
enum class Escape { none, text, attribute };

// The reference that stands for the ASCII `c` in character data or an attribute, or null.
const char *entity(unsigned char c, bool attribute) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return attribute ? "&quot;" : nullptr;
    // inside an attribute a raw break would be normalised to a blank on reading
    case '\t':
        return attribute ? "&#9;" : nullptr;
    case '\n':
        return attribute ? "&#10;" : nullptr;
    case '\r':
        return attribute ? "&#13;" : nullptr;
    default:
        return nullptr;
    }
}

// `s` appended to `out` mended (see xml_safe) and, unless `mode` is none, escaped.
void append_xml(std::string &out, std::string_view s, Escape mode) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            if (const char *e =
                    mode == Escape::none ? nullptr : entity(c, mode == Escape::attribute))
                out += e;
            else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += static_cast<char>(c);
            continue;
        }
        const std::size_t n = utf8_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
}

} // namespace

std::string xml_safe(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_xml(out, s, Escape::none);
    return out;
}

XmlWriter::XmlWriter() {
    m_out.reserve(4096);
    m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
}

void XmlWriter::end_start_tag() {
    if (m_in_start_tag) {
        m_out += '>';
        m_in_start_tag = false;
    }
}

XmlWriter &XmlWriter::open(std::string_view tag) {
    end_start_tag();
    m_out += '<';
    m_out += tag;
    m_open.emplace_back(tag);
    m_in_start_tag = true;
    return *this;
}

XmlWriter &XmlWriter::attr(std::string_view name, std::string_view value) {
    if (!m_in_start_tag)
        throw std::logic_error("XML attribute outside a start tag");
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    append_xml(m_out, value, Escape::attribute);
    m_out += '"';
    return *this;
}

XmlWriter &XmlWriter::attr(std::string_view name, std::int64_t value) {
    return attr(name, std::string_view(std::to_string(value)));
}

XmlWriter &XmlWriter::text(std::string_view s) {
    if (m_open.empty())
        throw std::logic_error("XML text outside an element");
    end_start_tag();
    append_xml(m_out, s, Escape::text);
    return *this;
}

XmlWriter &XmlWriter::close() {
    if (m_open.empty())
        throw std::logic_error("XML close without an open element");
    if (m_in_start_tag) {
        m_out += "/>";
        m_in_start_tag = false;
    } else {
        m_out += "</";
        m_out += m_open.back();
        m_out += '>';
    }
    m_open.pop_back();
    return *this;
}

XmlWriter &XmlWriter::val(std::string_view tag, std::string_view value) {
    return open(tag).attr("val", value).close();
}

XmlWriter &XmlWriter::val(std::string_view tag, std::int64_t value) {
    return open(tag).attr("val", value).close();
}

std::string XmlWriter::finish() {
    if (!m_open.empty())
        throw std::logic_error("XML document with open elements");
    return std::move(m_out);
}

} // namespace morvelta::ooxml
