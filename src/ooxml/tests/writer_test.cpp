// The writer's pieces as strings: escaping, relationship targets and the chart part.

#include "ooxml/detail/parts.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace morvelta::ooxml {
namespace {

TEST(XmlWriter, EscapesAndMendsText) {
    // `safe` is what xml_safe gives: mended like the text, nothing escaped
    struct Case {
        std::string in, text, attr, safe;
    } cases[] = {
        {"a & b < c > d \"e\"", "a &amp; b &lt; c &gt; d \"e\"",
         "a &amp; b &lt; c &gt; d &quot;e&quot;", "a & b < c > d \"e\""},
        {"linha\nnova\ttab", "linha\nnova\ttab", "linha&#10;nova&#9;tab", "linha\nnova\ttab"},
        {"cr\r del\x7F", "cr\r del\x7F", "cr&#13; del\x7F", "cr\r del\x7F"},
        {"ctl\x01\x1F", "ctl", "ctl", "ctl"},
        {"bad \xC3( \xFF end", "bad \xEF\xBF\xBD( \xEF\xBF\xBD end",
         "bad \xEF\xBF\xBD( \xEF\xBF\xBD end", "bad \xEF\xBF\xBD( \xEF\xBF\xBD end"},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80",
         "overlong \xEF\xBF\xBD\xEF\xBF\xBD surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "overlong \xEF\xBF\xBD\xEF\xBF\xBD surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "overlong \xEF\xBF\xBD\xEF\xBF\xBD surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ação €", "ação €", "ação €", "ação €"},
    };
    for (const Case &c : cases) {
        XmlWriter w;
        w.open("x").attr("v", c.in).text(c.in).close();
        const std::string out = w.finish();
        EXPECT_EQ(out.substr(out.find('\n') + 1), "<x v=\"" + c.attr + "\">" + c.text + "</x>")
            << c.in;
        EXPECT_EQ(xml_safe(c.in).find('\x01'), std::string::npos);
        EXPECT_EQ(xml_safe(c.in), c.safe) << c.in;
    }
    XmlWriter w;
    w.open("a").empty("b").val("c", 3).close();
    EXPECT_EQ(w.finish().substr(56), "<a><b/><c val=\"3\"/></a>");
    XmlWriter open;
    open.open("a");
    EXPECT_THROW(open.finish(), std::logic_error);
}

TEST(Relationships, ExternalTargetsAreValidUrisKeptOnce) {
    detail::Relationships rels;
    EXPECT_EQ(rels.add("slideLayout", "../slideLayouts/slideLayout1.xml"), "rId1");
    EXPECT_EQ(rels.add("hyperlink", "https://a.com/x y", true), "rId2");
    EXPECT_EQ(rels.add("hyperlink", "https://a.com/x y", true), "rId2");
    EXPECT_EQ(rels.add("hyperlink", "https://a.com/z", true), "rId3");
    const std::string xml = rels.xml();
    EXPECT_NE(xml.find("Target=\"https://a.com/x%20y\" TargetMode=\"External\""),
              std::string::npos);
    EXPECT_EQ(detail::uri_target("https://a.com/ç?q=1&r=%2F#f"),
              "https://a.com/%C3%A7?q=1&r=%2F#f");
    EXPECT_EQ(detail::uri_target("100% \"x\""), "100%25%20%22x%22");
}

TEST(TextBodyPart, ShrinksOnOverflowOnlyWhenAsked) {
    for (const bool shrink : {false, true}) {
        TextBody body;
        body.shrink_on_overflow = shrink;
        Paragraph p;
        p.runs.push_back(ooxml::Run{.text = "R$ 108.704,53"});
        body.paragraphs.push_back(p);
        XmlWriter w;
        detail::write_text_body(w, "p:txBody", body, nullptr);
        const std::string xml = w.finish();
        const auto start = xml.find("<a:bodyPr ");
        const auto end = xml.find("</a:bodyPr>");
        if (shrink) {
            // the autofit element is the body properties' child, before the paragraphs
            ASSERT_NE(end, std::string::npos) << xml;
            EXPECT_NE(xml.substr(start, end - start).find("><a:normAutofit/>"), std::string::npos)
                << xml;
            EXPECT_LT(end, xml.find("<a:p>"));
        } else {
            EXPECT_EQ(xml.find("normAutofit"), std::string::npos) << xml;
        }
    }
}

TEST(ChartPart, DoughnutAndStackedBars) {
    Chart d;
    d.kind = ChartKind::doughnut;
    d.categories = {"A", "B"};
    d.series = {{"Quantidade", {1, 2}, "", {"FF0000", "00FF00"}, false}};
    d.hole_size = 76;
    const std::string dx = detail::chart_xml(d, "rId1");
    EXPECT_NE(dx.find("<c:holeSize val=\"76\"/>"), std::string::npos);
    EXPECT_NE(dx.find("<c:dPt><c:idx val=\"1\"/><c:bubble3D val=\"0\"/><c:spPr><a:solidFill>"
                      "<a:srgbClr val=\"00FF00\"/></a:solidFill><a:ln><a:noFill/></a:ln>"),
              std::string::npos);
    EXPECT_NE(dx.find("<c:externalData r:id=\"rId1\"><c:autoUpdate val=\"0\"/>"),
              std::string::npos);

    Chart b;
    b.categories = {"x"};
    b.series = {{"S1", {1}, "111111"}, {"S2", {2.5}, "222222"}};
    b.grouping = BarGrouping::stacked;
    b.value_min = 0;
    b.value_max = 3.5;
    b.plot_layout = ManualLayout{};
    const std::string bx = detail::chart_xml(b, "rId1");
    EXPECT_NE(bx.find("<c:grouping val=\"stacked\"/>"), std::string::npos);
    EXPECT_NE(bx.find("<c:overlap val=\"100\"/>"), std::string::npos);
    EXPECT_NE(bx.find("<c:scaling><c:orientation val=\"minMax\"/><c:max val=\"3.5\"/>"
                      "<c:min val=\"0\"/></c:scaling>"),
              std::string::npos);
    EXPECT_NE(bx.find("<c:plotArea><c:layout><c:manualLayout><c:layoutTarget val=\"inner\"/>"),
              std::string::npos);
    EXPECT_NE(bx.find("<c:f>Planilha1!$C$2</c:f>"), std::string::npos);
    b.grouping = BarGrouping::clustered;
    EXPECT_EQ(detail::chart_xml(b, "rId1").find("c:overlap"), std::string::npos);
}

// Entries short enough to live inside their string object are read by libzip only when the
// archive is written: every entry added before must still be where it was handed over.
TEST(ZipWriter, KeepsEveryEntryUntilWritten) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 40; ++i)
        entries.emplace_back("e" + std::to_string(i),
                             std::string(static_cast<std::size_t>(i % 3 ? i % 15 : 100 + i),
                                         static_cast<char>('a' + i % 26)));
    detail::ZipWriter writer;
    for (const auto &[name, bytes] : entries)
        writer.add(name, bytes);
    std::string archive = writer.finish();

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
    ASSERT_NE(src, nullptr);
    zip_t *za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(za, nullptr) << zip_error_strerror(&err);
    EXPECT_EQ(zip_get_num_entries(za, 0), static_cast<zip_int64_t>(entries.size()));
    for (const auto &[name, bytes] : entries) {
        zip_file_t *f = zip_fopen(za, name.c_str(), 0);
        ASSERT_NE(f, nullptr) << name;
        std::string got(bytes.size() + 1, '\0');
        const zip_int64_t n = zip_fread(f, got.data(), got.size());
        zip_fclose(f);
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(got, bytes) << name;
    }
    zip_close(za);
    zip_error_fini(&err);
}

TEST(Inches, RoundsToTheNearestEmu) {
    EXPECT_EQ(inches(0.6), 548640);
    EXPECT_EQ(inches(2.18), 1993392);
    EXPECT_EQ(inches(7.13), 6519672);
    EXPECT_EQ(inches(0.62), 566928);
}

} // namespace
} // namespace morvelta::ooxml
