/*
 * Estimates the room a text takes in a spreadsheet cell, so that columns and rows can be sized to
 * it. A cell value is first turned into the text its number format shows; that text is then
 * measured in pixels, either as its widest line or as the number of lines it wraps to in a given
 * width. The last step converts pixels to a column width, or lines to a row height. Character
 * widths come from one table of font advances scaled to the font size, with a small per-thread
 * cache for the first 256 code points.
 */
#include "reports/fit.h"

#include "common/numero_br.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace morvelta::reports {

namespace {

// Advance widths of Calibri, regular and bold, in font units (2048 to the em), for the
// characters our texts use: ASCII, Latin-1, Latin Extended-A and the common punctuation.
// Carlito, the metric-compatible free font that LibreOffice draws Calibri with, has the same
// advances.
struct Avanco {
    char32_t cp;
    std::uint16_t regular, bold;
};

// Entries must stay in ascending order of code point: `avanco` searches by halves, and an entry
// out of place could be missed.
constexpr Avanco AVANCOS[] = {
    {0x0020, 463, 463},   {0x0021, 667, 667},   {0x0022, 821, 898},   {0x0023, 1020, 1020},
    {0x0024, 1038, 1038}, {0x0025, 1464, 1493}, {0x0026, 1397, 1443}, {0x0027, 452, 478},
    {0x0028, 621, 638},   {0x0029, 621, 638},   {0x002A, 1020, 1020}, {0x002B, 1020, 1020},
    {0x002C, 511, 528},   {0x002D, 627, 627},   {0x002E, 517, 547},   {0x002F, 791, 880},
    {0x0030, 1038, 1038}, {0x0031, 1038, 1038}, {0x0032, 1038, 1038}, {0x0033, 1038, 1038},
    {0x0034, 1038, 1038}, {0x0035, 1038, 1038}, {0x0036, 1038, 1038}, {0x0037, 1038, 1038},
    {0x0038, 1038, 1038}, {0x0039, 1038, 1038}, {0x003A, 548, 565},   {0x003B, 548, 565},
    {0x003C, 1020, 1020}, {0x003D, 1020, 1020}, {0x003E, 1020, 1020}, {0x003F, 949, 949},
    {0x0040, 1831, 1840}, {0x0041, 1185, 1241}, {0x0042, 1114, 1148}, {0x0043, 1092, 1084},
    {0x0044, 1260, 1291}, {0x0045, 1000, 999},  {0x0046, 941, 940},   {0x0047, 1292, 1305},
    {0x0048, 1276, 1292}, {0x0049, 516, 546},   {0x004A, 653, 678},   {0x004B, 1064, 1120},
    {0x004C, 861, 866},   {0x004D, 1751, 1790}, {0x004E, 1322, 1349}, {0x004F, 1356, 1385},
    {0x0050, 1058, 1090}, {0x0051, 1378, 1405}, {0x0052, 1112, 1153}, {0x0053, 941, 968},
    {0x0054, 998, 1014},  {0x0055, 1314, 1337}, {0x0056, 1162, 1211}, {0x0057, 1822, 1856},
    {0x0058, 1063, 1128}, {0x0059, 998, 1064},  {0x005A, 959, 979},   {0x005B, 628, 665},
    {0x005C, 791, 880},   {0x005D, 628, 665},   {0x005E, 1020, 1020}, {0x005F, 1020, 1020},
    {0x0060, 596, 615},   {0x0061, 981, 1011},  {0x0062, 1076, 1099}, {0x0063, 866, 857},
    {0x0064, 1076, 1099}, {0x0065, 1019, 1031}, {0x0066, 625, 648},   {0x0067, 964, 971},
    {0x0068, 1076, 1099}, {0x0069, 470, 503},   {0x006A, 490, 523},   {0x006B, 931, 983},
    {0x006C, 470, 503},   {0x006D, 1636, 1666}, {0x006E, 1076, 1099}, {0x006F, 1080, 1101},
    {0x0070, 1076, 1099}, {0x0071, 1076, 1099}, {0x0072, 714, 728},   {0x0073, 801, 817},
    {0x0074, 686, 710},   {0x0075, 1076, 1099}, {0x0076, 925, 969},   {0x0077, 1464, 1526},
    {0x0078, 887, 941},   {0x0079, 927, 970},   {0x007A, 809, 814},   {0x007B, 644, 704},
    {0x007C, 943, 973},   {0x007D, 644, 704},   {0x007E, 1020, 1020}, {0x00A1, 667, 667},
    {0x00A2, 1020, 1020}, {0x00A3, 1038, 1038}, {0x00A4, 1020, 1020}, {0x00A5, 1038, 1038},
    {0x00A6, 1020, 1020}, {0x00A7, 1020, 1020}, {0x00A8, 804, 849},   {0x00A9, 1709, 1709},
    {0x00AA, 824, 852},   {0x00AB, 1049, 1103}, {0x00AC, 1020, 1020}, {0x00AE, 1038, 1038},
    {0x00AF, 807, 799},   {0x00B0, 694, 701},   {0x00B1, 1020, 1020}, {0x00B2, 688, 692},
    {0x00B3, 685, 688},   {0x00B4, 598, 616},   {0x00B5, 1126, 1154}, {0x00B6, 1200, 1224},
    {0x00B7, 517, 548},   {0x00B8, 629, 621},   {0x00B9, 504, 517},   {0x00BA, 865, 891},
    {0x00BB, 1049, 1103}, {0x00BC, 1303, 1347}, {0x00BD, 1375, 1415}, {0x00BE, 1383, 1437},
    {0x00BF, 949, 949},   {0x00C0, 1185, 1241}, {0x00C1, 1185, 1241}, {0x00C2, 1185, 1241},
    {0x00C3, 1185, 1241}, {0x00C4, 1185, 1241}, {0x00C5, 1185, 1241}, {0x00C6, 1563, 1588},
    {0x00C7, 1092, 1084}, {0x00C8, 1000, 999},  {0x00C9, 1000, 999},  {0x00CA, 1000, 999},
    {0x00CB, 1000, 999},  {0x00CC, 516, 546},   {0x00CD, 516, 546},   {0x00CE, 516, 546},
    {0x00CF, 516, 546},   {0x00D0, 1279, 1309}, {0x00D1, 1322, 1349}, {0x00D2, 1356, 1385},
    {0x00D3, 1356, 1385}, {0x00D4, 1356, 1385}, {0x00D5, 1356, 1385}, {0x00D6, 1356, 1385},
    {0x00D7, 1020, 1020}, {0x00D8, 1359, 1394}, {0x00D9, 1314, 1337}, {0x00DA, 1314, 1337},
    {0x00DB, 1314, 1337}, {0x00DC, 1314, 1337}, {0x00DD, 998, 1064},  {0x00DE, 1058, 1090},
    {0x00DF, 1080, 1136}, {0x00E0, 981, 1011},  {0x00E1, 981, 1011},  {0x00E2, 981, 1011},
    {0x00E3, 981, 1011},  {0x00E4, 981, 1011},  {0x00E5, 981, 1011},  {0x00E6, 1583, 1587},
    {0x00E7, 866, 857},   {0x00E8, 1019, 1031}, {0x00E9, 1019, 1031}, {0x00EA, 1019, 1031},
    {0x00EB, 1019, 1031}, {0x00EC, 470, 503},   {0x00ED, 470, 503},   {0x00EE, 470, 503},
    {0x00EF, 470, 503},   {0x00F0, 1076, 1099}, {0x00F1, 1076, 1099}, {0x00F2, 1080, 1101},
    {0x00F3, 1080, 1101}, {0x00F4, 1080, 1101}, {0x00F5, 1080, 1101}, {0x00F6, 1080, 1101},
    {0x00F7, 1020, 1020}, {0x00F8, 1084, 1114}, {0x00F9, 1076, 1099}, {0x00FA, 1076, 1099},
    {0x00FB, 1076, 1099}, {0x00FC, 1076, 1099}, {0x00FD, 927, 970},   {0x00FE, 1076, 1099},
    {0x00FF, 927, 970},   {0x0100, 1185, 1241}, {0x0101, 981, 1011},  {0x0102, 1185, 1241},
    {0x0103, 981, 1011},  {0x0104, 1185, 1241}, {0x0105, 981, 1011},  {0x0106, 1092, 1084},
    {0x0107, 866, 857},   {0x0108, 1092, 1084}, {0x0109, 866, 857},   {0x010A, 1092, 1084},
    {0x010B, 866, 857},   {0x010C, 1092, 1084}, {0x010D, 866, 857},   {0x010E, 1260, 1291},
    {0x010F, 1164, 1222}, {0x0110, 1279, 1309}, {0x0111, 1130, 1165}, {0x0112, 1000, 999},
    {0x0113, 1019, 1031}, {0x0114, 1000, 999},  {0x0115, 1019, 1031}, {0x0116, 1000, 999},
    {0x0117, 1019, 1031}, {0x0118, 1000, 999},  {0x0119, 1019, 1031}, {0x011A, 1000, 999},
    {0x011B, 1019, 1031}, {0x011C, 1292, 1305}, {0x011D, 964, 971},   {0x011E, 1292, 1305},
    {0x011F, 964, 971},   {0x0120, 1292, 1305}, {0x0121, 964, 971},   {0x0122, 1292, 1305},
    {0x0123, 964, 971},   {0x0124, 1276, 1292}, {0x0125, 1076, 1099}, {0x0126, 1344, 1347},
    {0x0127, 1091, 1121}, {0x0128, 516, 546},   {0x0129, 470, 503},   {0x012A, 516, 546},
    {0x012B, 470, 503},   {0x012C, 516, 546},   {0x012D, 470, 503},   {0x012E, 516, 546},
    {0x012F, 470, 503},   {0x0130, 516, 546},   {0x0131, 470, 503},   {0x0132, 1170, 1225},
    {0x0133, 960, 1027},  {0x0134, 653, 678},   {0x0135, 490, 523},   {0x0136, 1064, 1120},
    {0x0137, 931, 983},   {0x0138, 931, 983},   {0x0139, 861, 866},   {0x013A, 470, 503},
    {0x013B, 861, 866},   {0x013C, 470, 503},   {0x013D, 866, 881},   {0x013E, 540, 627},
    {0x013F, 1118, 1150}, {0x0140, 765, 865},   {0x0141, 880, 886},   {0x0142, 507, 540},
    {0x0143, 1322, 1349}, {0x0144, 1076, 1099}, {0x0145, 1322, 1349}, {0x0146, 1076, 1099},
    {0x0147, 1322, 1349}, {0x0148, 1076, 1099}, {0x0149, 1186, 1274}, {0x014A, 1287, 1313},
    {0x014B, 1076, 1099}, {0x014C, 1356, 1385}, {0x014D, 1080, 1101}, {0x014E, 1356, 1385},
    {0x014F, 1080, 1101}, {0x0150, 1356, 1385}, {0x0151, 1080, 1101}, {0x0152, 1775, 1790},
    {0x0153, 1740, 1726}, {0x0154, 1112, 1153}, {0x0155, 714, 728},   {0x0156, 1112, 1153},
    {0x0157, 714, 728},   {0x0158, 1112, 1153}, {0x0159, 714, 728},   {0x015A, 941, 968},
    {0x015B, 801, 817},   {0x015C, 941, 968},   {0x015D, 801, 817},   {0x015E, 941, 968},
    {0x015F, 801, 817},   {0x0160, 941, 968},   {0x0161, 801, 817},   {0x0162, 998, 1014},
    {0x0163, 686, 710},   {0x0164, 998, 1014},  {0x0165, 708, 744},   {0x0166, 998, 1014},
    {0x0167, 700, 726},   {0x0168, 1314, 1337}, {0x0169, 1076, 1099}, {0x016A, 1314, 1337},
    {0x016B, 1076, 1099}, {0x016C, 1314, 1337}, {0x016D, 1076, 1099}, {0x016E, 1314, 1337},
    {0x016F, 1076, 1099}, {0x0170, 1314, 1337}, {0x0171, 1076, 1099}, {0x0172, 1314, 1337},
    {0x0173, 1076, 1099}, {0x0174, 1822, 1856}, {0x0175, 1464, 1526}, {0x0176, 998, 1064},
    {0x0177, 927, 970},   {0x0178, 998, 1064},  {0x0179, 959, 979},   {0x017A, 809, 814},
    {0x017B, 959, 979},   {0x017C, 809, 814},   {0x017D, 959, 979},   {0x017E, 809, 814},
    {0x017F, 497, 529},   {0x2013, 1020, 1020}, {0x2014, 1854, 1854}, {0x2018, 511, 528},
    {0x2019, 511, 528},   {0x201C, 857, 891},   {0x201D, 857, 891},   {0x2022, 1020, 1020},
    {0x2026, 1414, 1457}, {0x20AC, 1038, 1038}, {0x2122, 1444, 1475},
};

constexpr double UNIDADES_POR_EM = 2048;
// Calibri's line spacing (ascent 1950 + descent 550) over the em.
constexpr double ESPACAMENTO = 2500.0 / 2048.0;
// A character the table lacks: about a capital letter; symbols beyond Latin take a whole em.
constexpr std::uint16_t AVANCO_LETRA = 1200;
constexpr std::uint16_t AVANCO_SIMBOLO = 2048;

// The search stops at the first entry not below `cp`, which may be a later character, hence the
// equality test. Of the characters not in the table, Greek alpha (U+03B1) gets 1200 units and a
// check mark (U+2713) gets 2048.
double avanco(char32_t cp, bool bold) {
    const auto *it = std::lower_bound(std::begin(AVANCOS), std::end(AVANCOS), cp,
                                      [](const Avanco &a, char32_t c) { return a.cp < c; });
    if (it != std::end(AVANCOS) && it->cp == cp)
        return bold ? it->bold : it->regular;
    return cp < 0x2000 ? AVANCO_LETRA : AVANCO_SIMBOLO;
}

// Points to pixels at 96 dots per inch, with 72 points to the inch: 11 pt is 14.67 px. A size of
// zero or less counts as 11.
double ppem(const FonteCelula &f) { return (f.size > 0 ? f.size : 11) * 96.0 / 72.0; }

// The pixels of one character: the larger of its exact advance and its advance rounded to
// whole pixels.
double px_calculado(char32_t cp, const FonteCelula &f) {
    // At 11 pt a regular "n" has 1076 * 14.67 / 2048 = 7.71 px and counts as 8, while a digit has
    // 7.43 and keeps it instead of dropping to 7. Rounding can therefore add to an estimate but
    // not take from it.
    const double exato = avanco(cp, f.bold) * ppem(f) / UNIDADES_POR_EM;
    return std::max(exato, std::round(exato));
}

// The pixels of the first 256 code points in one font, worked out once per font and thread: a
// workbook measures every cell it writes, in a handful of fonts. The cache is plain data: a
// thread's object with a destructor crashed at the thread's end in the Windows build (mingw-w64's
// thread-local storage is freed before such destructors run); past its last slot the oldest
// font's table is worked out again.
using Tabela = std::array<double, 256>;
// The reference points into the thread's cache and holds until its slot is reused, so callers read
// it at once and do not store it.
const Tabela &tabela(const FonteCelula &f) {
    struct Entrada {
        double size;
        bool bold;
        bool usada;
        Tabela px;
    };
    constexpr std::size_t FONTES = 8;
    thread_local std::array<Entrada, FONTES> cache{};
    thread_local std::size_t proxima = 0;
    // Sizes are compared exactly, so 0 and 11 take separate slots even though `ppem` treats them
    // alike. `usada` is needed because an untouched slot is all zeros and would otherwise match a
    // regular font of size 0.
    for (const Entrada &e : cache)
        if (e.usada && e.size == f.size && e.bold == f.bold)
            return e.px;
    Entrada &e = cache[proxima];
    // Slots are reused in the order they were filled, whatever their last use: a ninth font takes
    // the place of the first.
    proxima = (proxima + 1) % FONTES;
    e.size = f.size;
    e.bold = f.bold;
    e.usada = true;
    for (char32_t cp = 0; cp < 256; ++cp)
        e.px[cp] = px_calculado(cp, f);
    return e.px;
}

// Code points from 256 up are not cached; each call searches the advance table again.
double px_caractere(char32_t cp, const FonteCelula &f) {
    return cp < 256 ? tabela(f)[cp] : px_calculado(cp, f);
}

// Calls `fn(cp)` for each character of `s`; an ill-formed byte counts as one replacement mark.
template <class Fn> void cada_caractere(std::string_view s, Fn fn) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // ASCII bytes skip the decoder, the quick way for most of a typical text.
        if (b < 0x80) {
            fn(char32_t{b});
            ++i;
            continue;
        }
        char32_t cp = 0xFFFD;
        const std::size_t n = utf8_decode(s, i, cp);
        fn(n == 0 ? char32_t{0xFFFD} : cp);
        // A result of 0 marks a byte that does not decode. Stepping over that one byte is what
        // keeps the loop moving; its U+FFFD mark is then measured as a whole em.
        i += n == 0 ? 1 : n;
    }
}

double largura_linha(std::string_view s, const FonteCelula &f) {
    // The table is fetched once for the whole line. The reference holds through the loop because
    // `px_calculado` does not touch the cache.
    const Tabela &t = tabela(f);
    double px = 0;
    cada_caractere(s, [&](char32_t cp) { px += cp < 256 ? t[cp] : px_calculado(cp, f); });
    return px;
}

// ---- Number formats ------------------------------------------------------------------------

struct Formato {
    // `geral` stays true when the format has no digit placeholder; `min_inteiros` is the least
    // number of integer digits to show, padded with zeros.
    bool geral = true;
    std::string prefixo, sufixo;
    int decimais = 0;
    int min_inteiros = 0;
    bool milhar = false;
    bool pct = false;
};

// Reads a number format from left to right, keeping what affects its width. `"R$" #,##0.00` gives
// the prefix "R$ ", grouping, at least one integer digit and two decimals.
Formato ler_formato(std::string_view f) {
    Formato out;
    // the first section is the positive one; the others only change signs and zeros
    f = f.substr(0, f.find(';'));
    if (f.empty() || ascii_lower(f) == "general")
        return out;
    bool placeholder = false, decimal = false;
    // Literals go to the prefix until the first digit placeholder and to the suffix from then on,
    // even if they stand between digits.
    auto literal = [&](std::string_view s) { (placeholder ? out.sufixo : out.prefixo) += s; };
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        if (c == '"') {
            // A quote that is not closed takes the rest of the format as literal text, and the
            // reading ends there.
            const std::size_t end = f.find('"', i + 1);
            literal(f.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
            if (end == std::string_view::npos)
                break;
            i = end;
        } else if (c == '\\' && i + 1 < f.size()) {
            literal(f.substr(++i, 1));
        } else if (c == '[') {
            // An unclosed bracket ends the reading; what came before it still counts.
            const std::size_t end = f.find(']', i);
            if (end == std::string_view::npos)
                break;
            i = end; // colours and locales take no room
        } else if (c == '_' && i + 1 < f.size()) {
            ++i;
            literal(" "); // room as wide as the next character: about a blank
        } else if (c == '*' && i + 1 < f.size()) {
            ++i; // a fill repeats to the column's width: no room of its own
        } else if (c == '0' || c == '#' || c == '?') {
            placeholder = true;
            // After the decimal point "#" and "?" count like "0", so "0.##" is measured with two
            // decimals, as 1,50 for 1.5.
            if (decimal)
                ++out.decimais;
            else if (c != '#')
                ++out.min_inteiros;
        } else if (c == ',' && placeholder && !decimal) {
            out.milhar = true;
        } else if (c == '.' && !decimal &&
                   (placeholder || (i + 1 < f.size() && (f[i + 1] == '0' || f[i + 1] == '#')))) {
            // A point may also open the number, as in ".00", if a "0" or "#" follows. Any other
            // point before the digits is literal text, and so is a second point.
            decimal = true;
            placeholder = true;
        } else if (c == '%') {
            out.pct = true;
            literal("%");
        } else {
            // Added byte by byte and in order, so a character of several bytes comes out whole
            // again.
            literal(f.substr(i, 1));
        }
    }
    // Without a placeholder there is nothing to lay the digits out by, and `numero` falls back to
    // the General format after the literals.
    out.geral = !placeholder;
    return out;
}

// The General format: a whole number of up to 11 digits as it is, anything else with as many
// significant digits as fit in 11 characters.
std::string geral(double x) {
    if (!std::isfinite(x))
        return "0";
    // 12345678901 has 11 digits and is written in full; from 1e11 on the number goes through the
    // search below.
    if (x == std::trunc(x) && std::fabs(x) < 1e11) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", x);
        return buf;
    }
    std::string s;
    // Precision drops until the text, without its minus sign, has at most 11 characters. One third
    // has 12 at ten digits, so it ends as 0,333333333; 123456789012 ends as 1,23457E+11 at six.
    for (int prec = 10; prec >= 1; --prec) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*G", prec, x);
        s = buf;
        const std::size_t e = s.find('E');
        std::string mant = s.substr(0, e), exp = e == std::string::npos ? "" : s.substr(e);
        if (mant.find('.') != std::string::npos) {
            while (!mant.empty() && mant.back() == '0')
                mant.pop_back();
            if (!mant.empty() && mant.back() == '.')
                mant.pop_back();
        }
        s = mant + exp;
        if (s.size() - (s[0] == '-' ? 1 : 0) <= 11)
            break;
    }
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// Formats the magnitude first and adds the sign, prefix and suffix at the end. With `"R$" 0.00`,
// -12.5 becomes "12.50", then "12,50", then "-R$ 12,50": the minus stands before the prefix.
std::string numero(double x, std::string_view num_format) {
    const Formato f = ler_formato(num_format);
    if (f.geral)
        return f.prefixo + geral(x) + f.sufixo;
    double v = std::isfinite(x) ? x : 0;
    if (f.pct)
        v *= 100;
    char buf[400];
    // Below 1e300 the integer part has at most 300 digits, which leaves room in the buffer for the
    // decimals; larger magnitudes are measured as 0. `snprintf` is bounded by the buffer in either
    // case.
    std::snprintf(buf, sizeof buf, "%.*f", f.decimais, std::fabs(v) < 1e300 ? std::fabs(v) : 0.0);
    std::string s(buf);
    const std::size_t dot = s.find('.');
    std::string inteiros = s.substr(0, dot);
    const std::string decimais = dot == std::string::npos ? "" : s.substr(dot + 1);
    // leading zeros beyond the format's own go
    const std::size_t first = inteiros.find_first_not_of('0');
    // For 0.5 the format "#.00" leaves no integer digit and gives ",50", while "0.00" puts one
    // zero back and gives "0,50".
    inteiros = first == std::string::npos ? "" : inteiros.substr(first);
    if (static_cast<int>(inteiros.size()) < f.min_inteiros)
        inteiros.insert(0, static_cast<std::size_t>(f.min_inteiros) - inteiros.size(), '0');
    // Judged on the rounded digits, so -0.004 with two decimals reads "0,00" and not "-0,00".
    const bool zero = inteiros.find_first_not_of('0') == std::string::npos &&
                      decimais.find_first_not_of('0') == std::string::npos;
    std::string corpo = f.milhar ? agrupar_milhares(inteiros) : inteiros;
    if (!decimais.empty())
        corpo += "," + decimais;
    return (v < 0 && !zero ? "-" : "") + f.prefixo + corpo + f.sufixo;
}

} // namespace

// A style without a font is measured with the default values of `FonteCelula`.
FonteCelula fonte_de(const Style &style) {
    if (!style.font)
        return {};
    return {style.font->size, style.font->bold};
}

std::string texto_exibido(const Cell &value, std::string_view num_format) {
    return std::visit(
        [&](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // An empty cell shows nothing and a string shows as it is, whatever the number format;
            // other values are converted to double and formatted.
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else
                return numero(static_cast<double>(v), num_format);
        },
        value);
}

// Breaks only at the line feeds already in the text and returns its widest line. An empty text
// gives 0, and an empty last line adds nothing.
double largura_px(std::string_view text, FonteCelula fonte) {
    double widest = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        widest = std::max(
            widest, largura_linha(
                        text.substr(start, nl == std::string_view::npos ? nl : nl - start), fonte));
        if (nl == std::string_view::npos)
            return widest;
        start = nl + 1;
    }
}

// Pixels left for the text, without the 5 of padding: 28 gives 196. Below one character the
// padding is taken off first, so 0.5 gives 6 - 5 = 1 and 0.4 gives 0; both formulas meet at 7 for
// a width of 1.
double px_coluna(double width) {
    if (width <= 0)
        return 0;
    // Excel's pixels for a width below one character shrink with the padding
    if (width < 1)
        return std::floor(width * 12 + 0.5) - 5 > 0 ? std::floor(width * 12 + 0.5) - 5 : 0;
    return std::floor(width * 7 + 0.5);
}

// Text in merged cells also runs over the padding between columns, so just one padding is left out
// at the end: two columns of 11 give 82 + 82 - 5 = 159.
double px_colunas(const std::vector<double> &widths) {
    double px = 0;
    for (double w : widths)
        px += px_coluna(w) + 5;
    return widths.empty() ? 0 : px - 5;
}

// The inverse of `px_coluna` from 7 px up, rounded up to hundredths: 100 px gives 14.29, which
// converts back to 100. The small subtractions stop floating-point noise from pushing an exact
// value to the next step.
double largura_para(double px) {
    const double inteiro = std::ceil(px - 1e-9);
    return std::ceil(inteiro / 7.0 * 100.0 - 1e-9) / 100.0;
}

// Counts lines by greedy wrapping at blanks. Every paragraph, even an empty one, takes at least
// one line, so "" gives 1 and "a\n" gives 2.
int linhas(std::string_view text, FonteCelula fonte, double px) {
    px = std::max(px, 1.0);
    const double espaco = px_caractere(U' ', fonte);
    int total = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view paragrafo =
            text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        int n = 1;
        double linha = 0; // pixels taken on the current line
        bool vazia = true;
        std::size_t i = 0;
        // The bound includes the end, so an empty paragraph goes through the loop once and a
        // trailing blank yields one last empty word.
        while (i <= paragrafo.size()) {
            const std::size_t fim = std::min(paragrafo.find(' ', i), paragrafo.size());
            const std::string_view palavra = paragrafo.substr(i, fim - i);
            const double w = largura_linha(palavra, fonte);
            // The blank is paid for only when the next word stays on the line. With 50 px, a blank
            // of 3 and three words of 20, two words take 43 and the third would need 66, so it
            // opens a second line.
            if (!vazia && linha + espaco + w <= px) {
                linha += espaco + w;
            } else {
                // A line is counted only when the current one already holds something; the first
                // was counted when `n` started at 1.
                if (!vazia) {
                    ++n;
                    linha = 0;
                }
                if (w <= px) {
                    linha = w;
                } else {
                    // a word longer than a line is broken between its characters
                    cada_caractere(palavra, [&](char32_t cp) {
                        const double c = px_caractere(cp, fonte);
                        // The `linha > 0` test lets a character wider than the whole box take a
                        // line of its own without counting an empty one before it: "abc" in 1 px
                        // gives three lines.
                        if (linha > 0 && linha + c > px) {
                            ++n;
                            linha = 0;
                        }
                        // The tail of a broken word stays on the current line, and the next word
                        // may follow it if it fits.
                        linha += c;
                    });
                }
                // Leading blanks keep the line empty, so they take no room and the word after them
                // does not open another line.
                vazia = palavra.empty() && linha == 0;
            }
            i = fim + 1;
        }
        total += n;
        if (nl == std::string_view::npos)
            return total;
        start = nl + 1;
    }
}

// The line pitch is rounded up to whole pixels, one pixel comes off the total, and 0.75 turns
// pixels into points. At 11 pt the pitch is 17.9, so 18: one line gives 17 * 0.75 = 12.75 points
// and three give 53 * 0.75 = 39.75. Counts below 1 are treated as one line.
double altura_para(int n, FonteCelula fonte) {
    if (n < 1)
        n = 1;
    const double passo = std::ceil(ppem(fonte) * ESPACAMENTO - 1e-9);
    return (n * passo - 1) * 0.75;
}

} // namespace morvelta::reports
