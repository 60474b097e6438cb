#pragma once
// The part writers of the package, one unit each, and the shared pieces they use. Private to
// the ooxml module (its tests include it to check parts as strings).

#include "ooxml/presentation.h"
#include "ooxml/xml_writer.h"
#include "ooxml/zip_writer.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvelta::ooxml::detail {

// ---- Namespaces and types ----------------------------------------------------------------

inline constexpr std::string_view NS_A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view NS_P =
    "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view NS_R =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view NS_C = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view URI_TABLE =
    "http://schemas.openxmlformats.org/drawingml/2006/table";

inline constexpr std::string_view REL_BASE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

inline constexpr std::string_view CT_BASE = "application/vnd.openxmlformats-officedocument.";

// ---- Relationships (one .rels part) -------------------------------------------------------

class Relationships {
  public:
    /// Adds a relationship of `type` (the last word of its type address, such as "slide") to
    /// `target` and returns its id; an external target is kept once per type and address.
    std::string add(std::string_view type, std::string target, bool external = false);
    /// `type` given as a full address (package-level types live outside REL_BASE).
    std::string add_uri(std::string type_uri, std::string target, bool external = false);
    bool empty() const { return m_rels.empty(); }
    std::string xml() const;

  private:
    struct Rel {
        std::string id, type, target;
        bool external;
    };
    std::vector<Rel> m_rels;
};

/// `address` made a valid URI reference for a relationship target: bytes outside the URI
/// character set (blanks, non-ASCII, quotes) are percent-encoded, existing escapes kept.
std::string uri_target(std::string_view address);

// ---- Content types --------------------------------------------------------------------------

class ContentTypes {
  public:
    ContentTypes();
    void add_default(std::string extension, std::string type);
    void add_override(std::string part, std::string type);
    std::string xml() const;

  private:
    std::vector<std::pair<std::string, std::string>> m_defaults, m_overrides;
};

// ---- Zip package (libzip, in memory) ----------------------------------------------------------

using morvelta::ooxml::ZipWriter;

// ---- Part writers ----------------------------------------------------------------------------

std::string core_props_xml(const DocProperties &props);
std::string app_props_xml(std::size_t slides, std::size_t notes);
std::string theme_xml(std::string_view name, std::string_view hlink, std::string_view followed);
std::string slide_master_xml(std::string_view layout_rid);
std::string slide_layout_xml();
std::string notes_master_xml();
std::string notes_slide_xml(std::string_view notes);

struct PresentationRefs {
    std::string master_rid, notes_master_rid;
    std::vector<std::string> slide_rids;
};
std::string presentation_xml(const PresentationRefs &refs, Emu width, Emu height);
std::string pres_props_xml();
std::string view_props_xml();
std::string table_styles_xml();

/// The slide part; `chart_rids` holds the relationship of each chart frame in shape order,
/// hyperlinks are added to `rels` as they are met.
std::string slide_xml(const Slide &slide, const std::vector<std::string> &chart_rids,
                      Relationships &rels);

/// The chart part, its data referring to the sheet that `chart_workbook_xlsx` writes.
std::string chart_xml(const Chart &chart, std::string_view workbook_rid);
/// The embedded workbook of a chart: categories in column A, one column per series.
std::string chart_workbook_xlsx(const Chart &chart);
/// The sheet of the embedded workbooks.
inline constexpr std::string_view CHART_SHEET = "Planilha1";

// ---- DrawingML shared by the slide and notes parts -------------------------------------------

/// `<a:solidFill><a:srgbClr val="…"/></a:solidFill>`.
void write_solid_fill(XmlWriter &w, std::string_view rgb);
/// `<a:latin>`, `<a:ea>` and `<a:cs>`, all in the typeface `font`.
void write_typefaces(XmlWriter &w, std::string_view font);
/// The position and size `r` under `tag` ("a:xfrm" or "p:xfrm").
void write_xfrm(XmlWriter &w, std::string_view tag, const Rect &r);
/// The body of a text box, cell or placeholder under `tag` ("p:txBody" or "a:txBody");
/// hyperlinks of runs are added to `rels` (may be null when no run links).
void write_text_body(XmlWriter &w, std::string_view tag, const TextBody &body, Relationships *rels);
/// The empty shape tree of a master or layout (the group and nothing in it).
void write_empty_shape_tree(XmlWriter &w);
/// Opens `p:spTree` with its group's non-visual properties; the group's `p:grpSpPr`, the
/// shapes and the close follow.
void open_shape_tree(XmlWriter &w);
/// The master's colour mapping (`p:clrMap`): backgrounds and texts on the theme's light and
/// dark colours, accents and links on themselves.
void write_color_map(XmlWriter &w);
/// Font size in hundredths of a point as DrawingML wants it (1 to 4000 points).
std::int64_t font_hundredths(double points);
/// An ISO 8601 UTC time ("2024-03-05T10:00:00Z").
std::string w3c_time(std::chrono::system_clock::time_point t);

} // namespace morvelta::ooxml::detail
