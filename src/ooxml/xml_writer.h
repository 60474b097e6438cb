#pragma once
// A small streaming XML writer for the parts of an OOXML package: elements are opened and
// closed in order, attribute values and text are escaped, and text that is not valid XML 1.0
// (broken UTF-8, control characters) is mended so a part is always well formed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::ooxml {

/// `s` made safe to stand in XML 1.0: invalid UTF-8 sequences become U+FFFD and the control
/// characters XML forbids (all below 0x20 but tab, line feed and return) are dropped.
std::string xml_safe(std::string_view s);

class XmlWriter {
  public:
    /// Starts the document with the standalone UTF-8 declaration.
    XmlWriter();

    /// Opens `tag`; attributes may follow until the first child or text.
    XmlWriter &open(std::string_view tag);
    XmlWriter &attr(std::string_view name, std::string_view value);
    XmlWriter &attr(std::string_view name, const char *value) {
        return attr(name, std::string_view(value));
    }
    XmlWriter &attr(std::string_view name, std::int64_t value);
    XmlWriter &attr(std::string_view name, int value) {
        return attr(name, static_cast<std::int64_t>(value));
    }
    /// Escaped character data inside the open element.
    XmlWriter &text(std::string_view s);
    /// Closes the innermost open element (as `<x/>` when it got no content).
    XmlWriter &close();
    /// `<tag val="value"/>`, the shape of most chart settings.
    XmlWriter &val(std::string_view tag, std::string_view value);
    XmlWriter &val(std::string_view tag, std::int64_t value);
    /// `<tag/>`.
    XmlWriter &empty(std::string_view tag) { return open(tag).close(); }

    /// The document; every element must be closed.
    std::string finish();

  private:
    void end_start_tag();
    std::string m_out;
    std::vector<std::string> m_open;
    bool m_in_start_tag = false;
};

} // namespace morvelta::ooxml
