// The presentation part, its small companions (presentation, view and table-style
// properties) and the assembly of every part into the package.

#include "ooxml/presentation.h"

#include "ooxml/detail/parts.h"

namespace morvelta::ooxml {

using namespace detail;

namespace detail {

// The order of the children is fixed by the schema: masters, notes master, slides, then the two
// sizes. The ids in refs must come from the same Relationships that is written as
// presentation.xml.rels.
std::string presentation_xml(const PresentationRefs &refs, Emu width, Emu height) {
    XmlWriter w;
    w.open("p:presentation")
        .attr("xmlns:a", NS_A)
        .attr("xmlns:r", NS_R)
        .attr("xmlns:p", NS_P)
        .attr("saveSubsetFonts", 1);
    w.open("p:sldMasterIdLst");
    // 2147483648 is 2^31, where ids of masters and layouts start. Both kinds share one range, and
    // slide_master_xml gives its layout the next number, so a second master or layout needs a
    // number used by neither.
    w.open("p:sldMasterId").attr("id", std::int64_t{2147483648}).attr("r:id", refs.master_rid);
    w.close().close();
    w.open("p:notesMasterIdLst");
    w.open("p:notesMasterId").attr("r:id", refs.notes_master_rid).close();
    w.close();
    // With no slides the list is left out altogether. Slide ids start at 256, the lowest the
    // schema allows: the first slide gets 256, the third 258.
    if (!refs.slide_rids.empty()) {
        w.open("p:sldIdLst");
        for (std::size_t i = 0; i < refs.slide_rids.size(); ++i)
            w.open("p:sldId")
                .attr("id", static_cast<std::int64_t>(256 + i))
                .attr("r:id", refs.slide_rids[i])
                .close();
        w.close();
    }
    w.open("p:sldSz").attr("cx", width).attr("cy", height).close();
    // The notes page is 7.5 by 10 inches at 914400 EMU to the inch, whatever size the slides have.
    w.open("p:notesSz").attr("cx", 6858000).attr("cy", 9144000).close();
    w.close();
    return w.finish();
}

std::string pres_props_xml() {
    XmlWriter w;
    w.open("p:presentationPr").attr("xmlns:a", NS_A).attr("xmlns:r", NS_R).attr("xmlns:p", NS_P);
    w.close();
    return w.finish();
}

// The pane sizes are thousandths of a percent, so 15620 is 15.62%. The grid step of 76200 EMU is a
// twelfth of an inch.
std::string view_props_xml() {
    XmlWriter w;
    w.open("p:viewPr").attr("xmlns:a", NS_A).attr("xmlns:r", NS_R).attr("xmlns:p", NS_P);
    w.open("p:normalViewPr").open("p:restoredLeft").attr("sz", 15620).close();
    w.open("p:restoredTop").attr("sz", 94660).close().close();
    w.open("p:gridSpacing").attr("cx", 76200).attr("cy", 76200).close();
    w.close();
    return w.finish();
}

// Names a default table style by its id but defines none in the list.
std::string table_styles_xml() {
    XmlWriter w;
    w.open("a:tblStyleLst")
        .attr("xmlns:a", NS_A)
        .attr("def", "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}")
        .close();
    return w.finish();
}

} // namespace detail

namespace {

// For content types that share CT_BASE. The core properties have a type outside it, which save
// writes out in full.
std::string ct(std::string_view tail) { return std::string(CT_BASE) + std::string(tail); }

} // namespace

Presentation::Presentation(Emu width, Emu height) : m_width(width), m_height(height) {}

void Presentation::set_size(Emu width, Emu height) {
    m_width = width;
    m_height = height;
}

void Presentation::set_hyperlink_colors(std::string hlink, std::string followed) {
    m_hlink = std::move(hlink);
    m_followed = std::move(followed);
}

// A deque that grows at its end leaves its elements where they are, so slides handed out earlier
// can still be edited.
Slide &Presentation::add_slide() { return m_slides.emplace_back(); }

// Walks the slides once, collecting their parts as bytes while the relationships and content types
// fill up, and writes the zip only after that, because the type list goes in first and has to name
// each part. The counters and relationship lists are local, so every call numbers from 1 again.
std::string Presentation::save() const {
    ZipWriter zip;
    ContentTypes types;
    // The embedded workbooks get their type from this extension rule, which is why the loop below
    // adds an override for the chart but none for its workbook.
    types.add_default("xlsx", ct("spreadsheetml.sheet"));
    std::vector<std::pair<std::string, std::string>> parts; // name, bytes (after the types)

    Relationships root;
    root.add("officeDocument", "ppt/presentation.xml");
    // This relationship type lies outside REL_BASE, so it is given as a full URI instead of
    // through add.
    root.add_uri("http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                 "core-properties",
                 "docProps/core.xml");
    root.add("extended-properties", "docProps/app.xml");

    Relationships pres;
    PresentationRefs refs;
    // Ids follow the order of the add calls: the master is rId1, the notes master rId2 and the
    // first slide rId3. With two slides, presProps then gets rId5.
    refs.master_rid = pres.add("slideMaster", "slideMasters/slideMaster1.xml");
    refs.notes_master_rid = pres.add("notesMaster", "notesMasters/notesMaster1.xml");

    // Charts and notes are numbered across the whole deck, slides by position. With notes on
    // slides 1 and 3 only, the second notes part is notesSlide2 and points back to slide3.
    std::size_t chart_count = 0, notes_count = 0;
    for (std::size_t i = 0; i < m_slides.size(); ++i) {
        const Slide &slide = m_slides[i];
        const std::string n = std::to_string(i + 1);
        refs.slide_rids.push_back(pres.add("slide", "slides/slide" + n + ".xml"));

        Relationships rels;
        rels.add("slideLayout", "../slideLayouts/slideLayout1.xml");
        std::vector<std::string> chart_rids;
        // Gives each chart frame its relationship in shape order. slide_xml takes the ids back in
        // that same order, so the two loops must agree on which shapes count as charts.
        for (const Shape &s : slide.shapes) {
            const auto *frame = std::get_if<ChartFrame>(&s);
            if (!frame)
                continue;
            const std::string c = std::to_string(++chart_count);
            chart_rids.push_back(rels.add("chart", "../charts/chart" + c + ".xml"));
            Relationships chart_rels;
            // The workbook's relationship is made before the chart, whose XML has to quote its id.
            const std::string wb_rid =
                chart_rels.add("package", "../embeddings/Planilha_grafico" + c + ".xlsx");
            parts.emplace_back("ppt/charts/chart" + c + ".xml", chart_xml(frame->chart, wb_rid));
            parts.emplace_back("ppt/charts/_rels/chart" + c + ".xml.rels", chart_rels.xml());
            parts.emplace_back("ppt/embeddings/Planilha_grafico" + c + ".xlsx",
                               chart_workbook_xlsx(frame->chart));
            types.add_override("/ppt/charts/chart" + c + ".xml", ct("drawingml.chart+xml"));
        }
        // Must run before rels.xml() below, because writing the text adds the hyperlink
        // relationships to rels. With one chart, one link and notes, the ids are rId1 for the
        // layout, rId2 for the chart, rId3 for the link and rId4 for the notes.
        std::string body = slide_xml(slide, chart_rids, rels);
        // The test is whether notes are present, not whether they have text: empty notes still get
        // a part.
        if (slide.notes) {
            const std::string k = std::to_string(++notes_count);
            rels.add("notesSlide", "../notesSlides/notesSlide" + k + ".xml");
            Relationships notes_rels;
            notes_rels.add("notesMaster", "../notesMasters/notesMaster1.xml");
            // The slide and its notes refer to each other, so both numbers are needed: k names the
            // notes part, n the slide.
            notes_rels.add("slide", "../slides/slide" + n + ".xml");
            parts.emplace_back("ppt/notesSlides/notesSlide" + k + ".xml",
                               notes_slide_xml(*slide.notes));
            parts.emplace_back("ppt/notesSlides/_rels/notesSlide" + k + ".xml.rels",
                               notes_rels.xml());
            types.add_override("/ppt/notesSlides/notesSlide" + k + ".xml",
                               ct("presentationml.notesSlide+xml"));
        }
        parts.emplace_back("ppt/slides/slide" + n + ".xml", std::move(body));
        parts.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels", rels.xml());
        types.add_override("/ppt/slides/slide" + n + ".xml", ct("presentationml.slide+xml"));
    }
    // The returned ids are dropped, since presentation_xml does not quote these parts; they are
    // found by relationship type.
    pres.add("presProps", "presProps.xml");
    pres.add("viewProps", "viewProps.xml");
    pres.add("theme", "theme/theme1.xml");
    pres.add("tableStyles", "tableStyles.xml");

    Relationships master_rels;
    const std::string layout_rid =
        master_rels.add("slideLayout", "../slideLayouts/slideLayout1.xml");
    master_rels.add("theme", "../theme/theme1.xml");
    Relationships layout_rels;
    layout_rels.add("slideMaster", "../slideMasters/slideMaster1.xml");
    Relationships notes_master_rels;
    // The notes master has a theme part of its own, separate from the slide master's theme1. Both
    // are written with the same link colours.
    notes_master_rels.add("theme", "../theme/theme2.xml");

    types.add_override("/ppt/presentation.xml", ct("presentationml.presentation.main+xml"));
    types.add_override("/ppt/slideMasters/slideMaster1.xml", ct("presentationml.slideMaster+xml"));
    types.add_override("/ppt/slideLayouts/slideLayout1.xml", ct("presentationml.slideLayout+xml"));
    types.add_override("/ppt/notesMasters/notesMaster1.xml", ct("presentationml.notesMaster+xml"));
    types.add_override("/ppt/theme/theme1.xml", ct("theme+xml"));
    types.add_override("/ppt/theme/theme2.xml", ct("theme+xml"));
    types.add_override("/ppt/presProps.xml", ct("presentationml.presProps+xml"));
    types.add_override("/ppt/viewProps.xml", ct("presentationml.viewProps+xml"));
    types.add_override("/ppt/tableStyles.xml", ct("presentationml.tableStyles+xml"));
    types.add_override("/docProps/core.xml",
                       "application/vnd.openxmlformats-package.core-properties+xml");
    types.add_override("/docProps/app.xml", ct("extended-properties+xml"));

    // From here on nothing may be added to the types or relationships, as their XML is taken now.
    // A new fixed part needs three things: an override above, a relationship and an add below.
    zip.add("[Content_Types].xml", types.xml());
    zip.add("_rels/.rels", root.xml());
    zip.add("docProps/core.xml", core_props_xml(m_props));
    zip.add("docProps/app.xml", app_props_xml(m_slides.size(), notes_count));
    zip.add("ppt/presentation.xml", presentation_xml(refs, m_width, m_height));
    zip.add("ppt/_rels/presentation.xml.rels", pres.xml());
    zip.add("ppt/presProps.xml", pres_props_xml());
    zip.add("ppt/viewProps.xml", view_props_xml());
    zip.add("ppt/tableStyles.xml", table_styles_xml());
    zip.add("ppt/theme/theme1.xml", theme_xml("Morvelta", m_hlink, m_followed));
    zip.add("ppt/theme/theme2.xml", theme_xml("Morvelta Notas", m_hlink, m_followed));
    zip.add("ppt/slideMasters/slideMaster1.xml", slide_master_xml(layout_rid));
    zip.add("ppt/slideMasters/_rels/slideMaster1.xml.rels", master_rels.xml());
    zip.add("ppt/slideLayouts/slideLayout1.xml", slide_layout_xml());
    zip.add("ppt/slideLayouts/_rels/slideLayout1.xml.rels", layout_rels.xml());
    zip.add("ppt/notesMasters/notesMaster1.xml", notes_master_xml());
    zip.add("ppt/notesMasters/_rels/notesMaster1.xml.rels", notes_master_rels.xml());
    // Moves the bytes out, so charts and workbooks are not copied once more; `parts` is spent
    // afterwards.
    for (auto &[name, bytes] : parts)
        zip.add(name, std::move(bytes));
    return zip.finish();
}

} // namespace morvelta::ooxml
