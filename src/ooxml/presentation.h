#pragma once
// A PresentationML package built in memory: one slide master with a blank layout of our own,
// a theme, slides with their notes, charts with their embedded workbooks, and the document
// properties. `save` returns the .pptx bytes; failures of the zip or workbook libraries throw
// `OoxmlError` with the library's text.

#include "ooxml/drawing.h"

#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>

namespace morvelta::ooxml {

class OoxmlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct DocProperties {
    std::string title, subject, author;
    std::chrono::system_clock::time_point created{};
};

class Presentation {
  public:
    /// Slides of `width` by `height` EMU.
    Presentation(Emu width = 12192000, Emu height = 6858000);

    Emu width() const { return m_width; }
    Emu height() const { return m_height; }
    void set_size(Emu width, Emu height);

    /// The hyperlink and followed-hyperlink colours of every theme part ("RRGGBB").
    void set_hyperlink_colors(std::string hlink, std::string followed);

    DocProperties &properties() { return m_props; }

    /// A new slide at the end, on the blank layout; the reference stays valid.
    Slide &add_slide();
    std::deque<Slide> &slides() { return m_slides; }
    const std::deque<Slide> &slides() const { return m_slides; }

    /// The whole package as .pptx bytes.
    std::string save() const;

  private:
    Emu m_width, m_height;
    std::string m_hlink = "0563C1", m_followed = "954F72";
    DocProperties m_props;
    std::deque<Slide> m_slides;
};

} // namespace morvelta::ooxml
