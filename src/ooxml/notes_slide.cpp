// A slide's speaker notes: the slide image and the notes text, one paragraph per line.

#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

// Shapes here are numbered by hand: open_shape_tree takes id 1, the slide image 2 and the notes
// text 3, so a further shape needs 4.
std::string notes_slide_xml(std::string_view notes) {
    XmlWriter w;
    w.open("p:notes").attr("xmlns:a", NS_A).attr("xmlns:r", NS_R).attr("xmlns:p", NS_P);
    w.open("p:cSld");
    open_shape_tree(w);
    w.open("p:grpSpPr").close();

    w.open("p:sp").open("p:nvSpPr");
    w.open("p:cNvPr").attr("id", 2).attr("name", "Imagem do slide 1").close();
    w.open("p:cNvSpPr")
        .open("a:spLocks")
        .attr("noGrp", 1)
        .attr("noRot", 1)
        .attr("noChangeAspect", 1)
        .close()
        .close();
    w.open("p:nvPr").open("p:ph").attr("type", "sldImg").close().close();
    w.close().empty("p:spPr").close();

    w.open("p:sp").open("p:nvSpPr");
    w.open("p:cNvPr").attr("id", 3).attr("name", "Notas 2").close();
    w.open("p:cNvSpPr").open("a:spLocks").attr("noGrp", 1).close().close();
    w.open("p:nvPr").open("p:ph").attr("type", "body").attr("idx", 1).close().close();
    w.close().empty("p:spPr");
    TextBody body;
    std::size_t start = 0;
    // Runs once more than there are line breaks. "a\nb" gives two paragraphs, "a\n" gives "a" and
    // an empty one, and empty notes still give one empty paragraph.
    while (true) {
        const std::size_t nl = notes.find('\n', start);
        Paragraph p;
        // On the last line nl is npos, and substr cuts the huge count down to what is left. Size 0
        // makes write_run leave out the size, so the text keeps the inherited one.
        p.runs.push_back(Run{.text = std::string(notes.substr(start, nl - start)), .size = 0});
        body.paragraphs.push_back(std::move(p));
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    // No relationships are handed over, so a run here could not carry a link.
    write_text_body(w, "p:txBody", body, nullptr);
    w.close();

    w.close().close();
    w.open("p:clrMapOvr").empty("a:masterClrMapping").close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
