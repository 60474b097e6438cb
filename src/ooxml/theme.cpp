// The theme: a plain colour scheme, one font for headings and body, and the three-of-each
// fill, line and effect styles DrawingML requires.

#include "ooxml/detail/parts.h"

namespace morvelta::ooxml::detail {

namespace {

void colour(XmlWriter &w, std::string_view slot, std::string_view rgb) {
    w.open(slot).val("a:srgbClr", rgb).close();
}

void fonts(XmlWriter &w, std::string_view tag, std::string_view face) {
    w.open(tag);
    w.open("a:latin").attr("typeface", face).close();
    w.open("a:ea").attr("typeface", "").close();
    w.open("a:cs").attr("typeface", "").close();
    w.close();
}

void phclr_fill(XmlWriter &w) { w.open("a:solidFill").val("a:schemeClr", "phClr").close(); }

} // namespace

std::string theme_xml(std::string_view name, std::string_view hlink, std::string_view followed) {
    XmlWriter w;
    w.open("a:theme").attr("xmlns:a", NS_A).attr("name", name);
    w.open("a:themeElements");

    w.open("a:clrScheme").attr("name", "Morvelta");
    colour(w, "a:dk1", "000000");
    colour(w, "a:lt1", "FFFFFF");
    colour(w, "a:dk2", "1F2430");
    colour(w, "a:lt2", "E7E8EE");
    colour(w, "a:accent1", "6F9CFF");
    colour(w, "a:accent2", "A78BFA");
    colour(w, "a:accent3", "35CF96");
    colour(w, "a:accent4", "EBC06A");
    colour(w, "a:accent5", "FF7C88");
    colour(w, "a:accent6", "8A90A6");
    colour(w, "a:hlink", hlink);
    colour(w, "a:folHlink", followed);
    w.close();

    w.open("a:fontScheme").attr("name", "Morvelta");
    fonts(w, "a:majorFont", "Segoe UI");
    fonts(w, "a:minorFont", "Segoe UI");
    w.close();

    w.open("a:fmtScheme").attr("name", "Morvelta");
    w.open("a:fillStyleLst");
    for (int i = 0; i < 3; ++i)
        phclr_fill(w);
    w.close();
    w.open("a:lnStyleLst");
    for (int width : {6350, 12700, 19050}) {
        w.open("a:ln").attr("w", width).attr("cap", "flat").attr("cmpd", "sng").attr("algn", "ctr");
        phclr_fill(w);
        w.val("a:prstDash", "solid");
        w.close();
    }
    w.close();
    w.open("a:effectStyleLst");
    for (int i = 0; i < 3; ++i)
        w.open("a:effectStyle").empty("a:effectLst").close();
    w.close();
    w.open("a:bgFillStyleLst");
    for (int i = 0; i < 3; ++i)
        phclr_fill(w);
    w.close();
    w.close(); // fmtScheme

    w.close(); // themeElements
    w.empty("a:objectDefaults");
    w.empty("a:extraClrSchemeLst");
    w.close();
    return w.finish();
}

} // namespace morvelta::ooxml::detail
