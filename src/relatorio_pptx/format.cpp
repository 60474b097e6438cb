// Number formats and text wrapping of the deck.

#include "common/numero_br.h"
#include "common/rounding.h"
#include "relatorio_pptx/detail/deck_parts.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvelta::pptx {

namespace {

// Splits `s` into code points.
std::vector<std::string_view> code_points(std::string_view s) {
    // The views point into `s`, which must outlive them. Continuation bytes (10xxxxxx) stay with
    // the byte before them, so "é" is one entry of two bytes and a cut between entries never
    // splits a character.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i + 1;
        while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
            ++j;
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Space and tab alone count; a no-break space is part of a word and keeps its neighbours on one
// line.
bool is_blank(std::string_view cp) { return cp == " " || cp == "\t"; }

// The pieces a line may break between: runs of blanks, and words split after their hyphens
// (a hyphen that follows a letter and precedes one).
std::vector<std::vector<std::string_view>> chunks(std::string_view line) {
    // "pré-venda  x" gives "pré-", "venda", the two blanks and "x". Joined again, the pieces are
    // the whole line, since nothing is dropped here.
    const auto cps = code_points(line);
    std::vector<std::vector<std::string_view>> out;
    std::vector<std::string_view> cur;
    bool cur_blank = false;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const bool blank = is_blank(cps[i]);
        if (!cur.empty() && blank != cur_blank) {
            out.push_back(std::move(cur));
            cur.clear();
        }
        cur_blank = blank;
        cur.push_back(cps[i]);
        // Anything but a blank or another hyphen counts as a letter here, so "10-12" may break
        // after its hyphen, while "-5" and "a--b" stay whole.
        if (!blank && cps[i] == "-" && cur.size() > 1 && cur[cur.size() - 2] != "-" &&
            i + 1 < cps.size() && !is_blank(cps[i + 1]) && cps[i + 1] != "-") {
            out.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

// Looking at the first entry is enough, because chunks() never mixes blanks and other characters
// in one piece.
bool blank_chunk(const std::vector<std::string_view> &c) { return !c.empty() && is_blank(c[0]); }

std::string join(const std::vector<std::string_view> &cps) {
    std::string s;
    for (auto cp : cps)
        s += cp;
    return s;
}

// One line of text wrapped at `width` characters.
void wrap_line(std::string_view line, std::size_t width, std::vector<std::string> &lines) {
    // With width 6, "abc defghijkl" becomes "abc de", "fghijk" and "l": the long word first fills
    // the two places left after "abc ". `width` must be at least 1, or a long word would never get
    // shorter and the loop would not end.
    auto pieces = chunks(line);
    std::reverse(pieces.begin(), pieces.end()); // consumed from the back
    const std::size_t first = lines.size();
    while (!pieces.empty()) {
        std::vector<std::string_view> cur;
        // blanks that would open a line after the first are dropped
        if (lines.size() > first && blank_chunk(pieces.back()))
            pieces.pop_back();
        while (!pieces.empty()) {
            const auto &c = pieces.back();
            if (cur.size() + c.size() <= width) {
                cur.insert(cur.end(), c.begin(), c.end());
                pieces.pop_back();
            } else {
                break;
            }
        }
        // a word longer than a whole line fills what is left of this one
        if (!pieces.empty() && pieces.back().size() > width) {
            auto &c = pieces.back();
            // Cannot wrap below zero, as `cur` grew only while it fitted in `width`. The piece is
            // longer than `width`, so something of it remains after the erase and no empty piece
            // is left behind.
            const std::size_t room = width - cur.size(); // 0 leaves the word to the next line
            cur.insert(cur.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(room));
            c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(room));
        }
        while (!cur.empty() && is_blank(cur.back()))
            cur.pop_back();
        if (!cur.empty())
            lines.push_back(join(cur));
    }
    if (lines.size() == first)
        lines.emplace_back(); // an empty line stays a line
}

} // namespace

// Missing, NaN and infinite values all become 0, so the formats below print them like a true zero.
// A caller that must tell them apart has to look at the optional first.
double _value(std::optional<double> x) { return x && std::isfinite(*x) ? *x : 0.0; }

std::string _num(std::optional<double> x) { return decimal_br(round_half_even(_value(x)), 0); }

std::string _pct(std::optional<double> x) { return pct_br(_value(x), 1); }

std::string _brl(std::optional<double> x) { return brl(_value(x)); }

std::string _wrap(std::string_view text, double width, double size) {
    // Takes a character as 0.57 of the font size on average: 11 inches at 24 points give 792 /
    // 13.68 = 57.9, so 57 characters.
    double per_line = width * 72.0 / (size * 0.57);
    // A zero size ends up here as infinity or NaN. The minimum of 6 also gives wrap_line() the
    // positive width it needs to finish.
    if (!std::isfinite(per_line) || per_line < 6)
        per_line = 6;
    // The cap keeps the conversion to an integer in range for a tiny font size.
    const auto chars = static_cast<std::size_t>(std::floor(std::fmin(per_line, 1e6)));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        // Otherwise the "\r" of a Windows line end would count as a character and stay in the
        // text.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        wrap_line(line, chars, lines);
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return _join(lines, "\n");
}

// Expects text that already has its line breaks. With max_lines 2, "a\nb" comes back unchanged and
// "a\nb\nc" becomes "a\nb…".
std::string _cut_lines(std::string_view wrapped, std::size_t max_lines) {
    if (max_lines == 0)
        return wrapped.empty() ? std::string() : std::string("…");
    std::size_t pos = 0;
    for (std::size_t i = 0; i < max_lines; ++i) {
        const std::size_t nl = wrapped.find('\n', pos);
        if (nl == std::string_view::npos)
            return std::string(wrapped);
        pos = nl + 1;
    }
    // `pos` is just after the last kept line's newline, so one less leaves that newline out.
    std::string head(wrapped.substr(0, pos - 1));
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t'))
        head.pop_back();
    return head + "…";
}

std::size_t _char_count(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that start a character: "…" has three bytes and counts as one.
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string _join(const std::vector<std::string> &parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

} // namespace morvelta::pptx
