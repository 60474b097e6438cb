// The notes master: a portrait notes page with the slide image above and the notes text below.

#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

namespace {

void placeholder(XmlWriter &w, int id, std::string_view name, std::string_view type, int idx,
                 Rect r) {
    w.open("p:sp");
    w.open("p:nvSpPr");
    w.open("p:cNvPr").attr("id", id).attr("name", name).close();
    w.open("p:cNvSpPr").open("a:spLocks").attr("noGrp", 1);
    if (type == "sldImg")
        w.attr("noRot", 1).attr("noChangeAspect", 1);
    w.close().close();
    w.open("p:nvPr").open("p:ph").attr("type", type);
    if (idx)
        w.attr("idx", idx);
    w.close().close();
    w.close();
    w.open("p:spPr");
    write_xfrm(w, "a:xfrm", r);
    w.open("a:prstGeom").attr("prst", "rect").empty("a:avLst").close();
    w.close();
    if (type == "body") {
        w.open("p:txBody").empty("a:bodyPr").empty("a:lstStyle");
        w.open("a:p").open("a:r").open("a:rPr").attr("lang", "pt-BR").close();
        w.open("a:t").text("Notas").close().close().close();
        w.close();
    }
    w.close();
}

} // namespace

std::string notes_master_xml() {
    XmlWriter w;
    w.open("p:notesMaster").attr("xmlns:a", NS_A).attr("xmlns:r", NS_R).attr("xmlns:p", NS_P);
    w.open("p:cSld");
    w.open("p:bg").open("p:bgRef").attr("idx", 1001).val("a:schemeClr", "bg1").close().close();
    open_shape_tree(w);
    w.open("p:grpSpPr").close();
    placeholder(w, 2, "Imagem do slide", "sldImg", 0, Rect{381000, 685800, 6096000, 3429000});
    placeholder(w, 3, "Notas", "body", 1, Rect{685800, 4343400, 5486400, 4114800});
    w.close();
    w.close();
    write_color_map(w);
    w.open("p:notesStyle");
    w.open("a:lvl1pPr").attr("marL", 0).attr("algn", "l");
    w.open("a:defRPr").attr("sz", 1200);
    w.open("a:solidFill").val("a:schemeClr", "tx1").close();
    w.open("a:latin").attr("typeface", "+mn-lt").close();
    w.close().close().close();
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
