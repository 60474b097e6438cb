#pragma once
// Helpers of the deck tests: the deck model built with a fixed clock, lookups of shapes by
// text, and the independent package reader (pptx_check.py) run on saved decks.

#include "common/tests/support.h"
#include "fixtures.h"
#include "pptx/detail/deck_parts.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace morvelta::pptx::testing {

using nlohmann::json;

/// 2024-03-05 15:00 UTC: the same calendar day in every zone from UTC-12 to UTC+8.
inline std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{15};
}

inline ooxml::Presentation build(const StockOutResult &r, const std::string &cliente = "Loja X",
                                 const std::string &plataforma = "VTEX") {
    ooxml::Presentation deck;
    _build_deck(deck, cliente, _prepare(r), plataforma, fixed_now());
    return deck;
}

inline std::string text_of(const ooxml::TextBody &b) {
    std::string out;
    for (std::size_t i = 0; i < b.paragraphs.size(); ++i) {
        if (i)
            out += '\n';
        for (const ooxml::Run &r : b.paragraphs[i].runs)
            out += r.text;
    }
    return out;
}

/// The shapes of kind `T` of `s` in order.
template <class T> std::vector<const T *> shapes_of(const ooxml::Slide &s) {
    std::vector<const T *> out;
    for (const ooxml::Shape &sh : s.shapes)
        if (const auto *t = std::get_if<T>(&sh))
            out.push_back(t);
    return out;
}

/// The text boxes of `s` in order.
inline std::vector<const ooxml::TextBox *> texts(const ooxml::Slide &s) {
    return shapes_of<ooxml::TextBox>(s);
}

/// `text` with its line breaks as blanks: what a box says, however it was wrapped.
inline std::string flat(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

/// The first text box of `s` whose text is `text`, line breaks aside, or null.
inline const ooxml::TextBox *find_text(const ooxml::Slide &s, std::string_view text) {
    for (const ooxml::TextBox *t : texts(s))
        if (flat(text_of(t->body)) == flat(text))
            return t;
    return nullptr;
}

inline std::string title_of(const ooxml::Slide &s) {
    return texts(s).empty() ? "" : text_of(texts(s)[0]->body);
}

inline ooxml::Rect in(double l, double t, double w, double h) {
    return {ooxml::inches(l), ooxml::inches(t), ooxml::inches(w), ooxml::inches(h)};
}

inline bool operator==(const ooxml::Rect &a, const ooxml::Rect &b) {
    return a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy;
}

inline const ooxml::Run &run0(const ooxml::TextBox &t) {
    return t.body.paragraphs.at(0).runs.at(0);
}

using test_support::python;
using test_support::run;
using test_support::TempDir;

/// The summary of the saved deck `bytes` as the independent reader sees it.
inline json read_deck(const std::string &bytes) {
    TempDir dir;
    const auto path = dir.write("deck.pptx", bytes);
    int status = 0;
    const std::string out =
        run(python() + " '" MORVELTA_SOURCE_DIR "/src/pptx/tests/pptx_check.py' '" + path.string() +
                "' 2>&1",
            &status);
    json j = json::parse(out, nullptr, false);
    if (j.is_discarded())
        throw std::runtime_error("pptx_check.py: " + out);
    j["status"] = status;
    return j;
}

} // namespace morvelta::pptx::testing
