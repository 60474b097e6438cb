#pragma once
// A zip archive built in memory (libzip): the container of the deck's package and of the batch
// download's workbooks.

#include "ooxml/presentation.h"

#include <string>

namespace morvelta::ooxml {

class ZipWriter {
  public:
    /// `oque` names the file in failures ("Falha ao gravar a apresentacao (entrada): ...").
    explicit ZipWriter(std::string oque = "a apresentacao");
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;
    /// Adds the entry `name` (UTF-8) holding `bytes`, deflated; `bytes` is copied. Throws
    /// OoxmlError with libzip's text.
    void add(const std::string &name, std::string bytes);
    /// The archive's bytes; the writer is spent afterwards. Throws OoxmlError.
    std::string finish();

  private:
    struct Impl;
    Impl *m;
};

} // namespace morvelta::ooxml
