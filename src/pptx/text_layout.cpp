// How much room a text takes on a slide, and the one rule that makes a text fit its box.
//
// The deck asks for Segoe UI, but it is read in LibreOffice, on macOS and in Google Slides, where
// Segoe UI is missing and a wider font takes its place. Every text is measured with the widest
// advance of each character among those fallbacks (scripts/deck_font_widths.py) and with their
// tallest line, so a text that fits here fits wherever the deck is opened.

#include "pptx/detail/deck_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace morvelta::pptx {

namespace {

struct GlyphWidth {
    char32_t code;
    std::uint16_t regular, bold; // thousandths of an em
};

#include "pptx/detail/font_widths.inc"

// Hinting, kerning pairs that widen and renderers that round advances up: a little room.
constexpr double WIDTH_SLACK = 1.02;
// A character none of the fonts has (another script, a symbol) is taken as a whole em.
constexpr std::uint16_t UNKNOWN_WIDTH = 1000;
// Below this size a text is no longer read; what still does not fit is cut with "…".
constexpr double MIN_SIZE = 8;
// A text may reach this far (inches) past the bottom of its box: the last line's leading.
constexpr double HEIGHT_SLACK = 0.03;

// The code point at `i` of `s`, and `i` moved past it (malformed bytes count one each).
char32_t next_code_point(std::string_view s, std::size_t &i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    std::size_t j = i + 1;
    for (int k = 1; k < len; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
            i += 1;
            return b;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    i = j;
    return cp;
}

std::uint16_t glyph_width(char32_t cp, bool bold) {
    const auto *end = std::end(WIDEST_WIDTHS);
    const auto *it = std::lower_bound(std::begin(WIDEST_WIDTHS), end, cp,
                                      [](const GlyphWidth &g, char32_t c) { return g.code < c; });
    if (it == end || it->code != cp)
        return cp == '\t' ? glyph_width(' ', bold) : UNKNOWN_WIDTH;
    return bold ? it->bold : it->regular;
}

// Code points of `s` as views, with their widths in thousandths of an em.
struct Glyph {
    std::string_view text;
    std::uint16_t width;
};

std::vector<Glyph> glyphs(std::string_view s, bool bold) {
    std::vector<Glyph> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(s, i);
        out.push_back(Glyph{s.substr(start, i - start), glyph_width(cp, bold)});
    }
    return out;
}

bool is_blank(const Glyph &g) { return g.text == " " || g.text == "\t"; }

// The pieces a line may break between: runs of blanks, and words split after their hyphens
// (a hyphen that follows a letter and precedes one).
std::vector<std::vector<Glyph>> chunks(const std::vector<Glyph> &gs) {
    std::vector<std::vector<Glyph>> out;
    std::vector<Glyph> cur;
    bool cur_blank = false;
    for (std::size_t i = 0; i < gs.size(); ++i) {
        const bool blank = is_blank(gs[i]);
        if (!cur.empty() && blank != cur_blank) {
            out.push_back(std::move(cur));
            cur.clear();
        }
        cur_blank = blank;
        cur.push_back(gs[i]);
        if (!blank && gs[i].text == "-" && cur.size() > 1 && cur[cur.size() - 2].text != "-" &&
            i + 1 < gs.size() && !is_blank(gs[i + 1]) && gs[i + 1].text != "-") {
            out.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

long sum_width(const std::vector<Glyph> &gs) {
    long w = 0;
    for (const Glyph &g : gs)
        w += g.width;
    return w;
}

// Width of `gs` without its trailing blanks, which a line end drops.
long trimmed_width(const std::vector<Glyph> &gs) {
    std::size_t n = gs.size();
    while (n > 0 && is_blank(gs[n - 1]))
        --n;
    long w = 0;
    for (std::size_t i = 0; i < n; ++i)
        w += gs[i].width;
    return w;
}

std::string join(const std::vector<Glyph> &gs) {
    std::string s;
    for (const Glyph &g : gs)
        s += g.text;
    return s;
}

// One line of text wrapped greedily to `room` thousandths of an em.
void wrap_line(std::string_view line, long room, bool bold, std::vector<std::string> &lines) {
    auto pieces = chunks(glyphs(line, bold));
    std::reverse(pieces.begin(), pieces.end()); // consumed from the back
    const std::size_t first = lines.size();
    while (!pieces.empty()) {
        std::vector<Glyph> cur;
        // blanks that would open a line after the first are dropped
        if (lines.size() > first && is_blank(pieces.back()[0]))
            pieces.pop_back();
        while (!pieces.empty()) {
            std::vector<Glyph> with = cur;
            with.insert(with.end(), pieces.back().begin(), pieces.back().end());
            if (trimmed_width(with) > room)
                break;
            cur = std::move(with);
            pieces.pop_back();
        }
        // a word wider than a whole line fills what is left of this one (at least one character
        // on an empty line, so every line makes progress)
        if (!pieces.empty() && sum_width(pieces.back()) > room) {
            auto &c = pieces.back();
            long used = trimmed_width(cur);
            std::size_t take = 0;
            while (take < c.size() && used + c[take].width <= room)
                used += c[take++].width;
            if (take == 0 && cur.empty())
                take = 1;
            cur.insert(cur.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(take));
            c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(take));
            if (c.empty())
                pieces.pop_back();
        }
        while (!cur.empty() && is_blank(cur.back()))
            cur.pop_back();
        if (!cur.empty())
            lines.push_back(join(cur));
    }
    if (lines.size() == first)
        lines.emplace_back(); // an empty line stays a line
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.emplace_back(line);
        if (nl == std::string_view::npos)
            return out;
        start = nl + 1;
    }
}

std::vector<std::string> wrap_lines(std::string_view text, double width, double size, bool bold) {
    // thousandths of an em that fit in `width` inches at `size` points
    const double room = width * 72.0 / (size * WIDTH_SLACK) * 1000.0;
    const long r = std::isfinite(room) ? static_cast<long>(std::fmin(room, 1e12)) : 0;
    std::vector<std::string> lines;
    for (const std::string &line : split(text))
        wrap_line(line, r, bold, lines);
    return lines;
}

double widest(const std::vector<std::string> &lines, double size, bool bold) {
    double w = 0;
    for (const std::string &l : lines)
        w = std::max(w, _text_width(l, size, bold));
    return w;
}

} // namespace

double _text_width(std::string_view line, double size, bool bold) {
    return static_cast<double>(sum_width(glyphs(line, bold))) / 1000.0 * size * WIDTH_SLACK / 72.0;
}

double _line_height(double size, double spacing) { return size * WIDEST_LINE_EM * spacing / 72.0; }

std::string _wrap(std::string_view text, double width, double size, bool bold) {
    return _join(wrap_lines(text, width, size, bold), "\n");
}

FittedText _fit_text(std::string_view text, double width, double height, double size, bool bold,
                     double spacing, bool one_line) {
    if (!std::isfinite(size) || size <= 0)
        size = MIN_SIZE;
    // a figure stays on its lines: it shrinks until the widest one fits the width
    if (one_line) {
        const double w = widest(split(text), size, bold);
        if (w > width && w > 0)
            size = std::max(MIN_SIZE, std::floor(size * width / w * 10.0) / 10.0);
    }
    const auto fits = [&](const std::vector<std::string> &lines, double s) {
        return static_cast<double>(lines.size()) * _line_height(s, spacing) <=
                   height + HEIGHT_SLACK &&
               (!one_line || widest(lines, s, bold) <= width);
    };
    for (double s = size;; s -= 0.5) {
        if (s < MIN_SIZE)
            s = MIN_SIZE;
        std::vector<std::string> lines = one_line ? split(text) : wrap_lines(text, width, s, bold);
        if (fits(lines, s))
            return FittedText{s, std::move(lines)};
        if (s <= MIN_SIZE) {
            // what the box cannot hold even at the smallest size is cut, with "…"
            const auto keep = static_cast<std::size_t>(std::max(
                1.0, std::floor((height + HEIGHT_SLACK) / _line_height(MIN_SIZE, spacing))));
            if (lines.size() > keep) {
                lines.resize(keep);
                std::string &last = lines.back();
                while (!last.empty() && _text_width(last + "…", MIN_SIZE, bold) > width) {
                    std::size_t cut = last.size() - 1;
                    while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80)
                        --cut;
                    last.erase(cut);
                }
                while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
                    last.pop_back();
                last += "…";
            }
            return FittedText{MIN_SIZE, std::move(lines)};
        }
    }
}

} // namespace morvelta::pptx
