// A zip archive written by libzip into a memory buffer: the container of the deck and of the
// batch download.

#include "ooxml/zip_writer.h"

#include <deque>
#include <string>
#include <utility>
#include <zip.h>

namespace morvelta::ooxml {

namespace {

[[noreturn]] void fail(const std::string &oque, const char *what, zip_error_t *err) {
    std::string msg = "Falha ao gravar " + oque + " (" + what +
                      "): " + (err ? zip_error_strerror(err) : "erro desconhecido");
    throw OoxmlError(msg);
}

} // namespace

struct ZipWriter::Impl {
    std::string oque;
    zip_source_t *src = nullptr;
    zip_t *za = nullptr;
    // the entries' bytes, alive and in place until the archive is written (a vector would move
    // short strings, whose bytes live inside the string, when it grows)
    std::deque<std::string> buffers;
};

ZipWriter::ZipWriter(std::string oque) : m(new Impl) {
    m->oque = std::move(oque);
    zip_error_t err;
    zip_error_init(&err);
    m->src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!m->src) {
        const std::string oque = m->oque;
        delete m;
        fail(oque, "memoria", &err);
    }
    m->za = zip_open_from_source(m->src, ZIP_TRUNCATE, &err);
    if (!m->za) {
        zip_source_free(m->src);
        const std::string oque = m->oque;
        delete m;
        fail(oque, "abertura", &err);
    }
    zip_source_keep(m->src); // read back after zip_close
    zip_error_fini(&err);
}

ZipWriter::~ZipWriter() {
    // After finish only the kept source is left to free. Without finish, the archive is dropped
    // unwritten.
    if (m->za)
        zip_discard(m->za);
    if (m->src)
        zip_source_free(m->src);
    delete m;
}

void ZipWriter::add(const std::string &name, std::string bytes) {
    if (!m->za)
        throw OoxmlError("Pacote ja finalizado: " + m->oque);
    m->buffers.push_back(std::move(bytes));
    const std::string &b = m->buffers.back();
    zip_source_t *s = zip_source_buffer(m->za, b.data(), b.size(), 0);
    if (!s)
        fail(m->oque, "entrada", zip_get_error(m->za));
    const zip_int64_t idx = zip_file_add(m->za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        zip_source_free(s);
        fail(m->oque, "entrada", zip_get_error(m->za));
    }
    if (zip_set_file_compression(m->za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6) < 0)
        fail(m->oque, "compressao", zip_get_error(m->za));
}

std::string ZipWriter::finish() {
    if (!m->za)
        throw OoxmlError("Pacote ja finalizado: " + m->oque);
    if (zip_close(m->za) < 0)
        fail(m->oque, "fechamento", zip_get_error(m->za));
    m->za = nullptr;
    m->buffers.clear();
    if (zip_source_open(m->src) < 0)
        fail(m->oque, "leitura", zip_source_error(m->src));
    std::string out;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_source_read(m->src, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    const bool bad = n < 0;
    zip_source_close(m->src);
    if (bad)
        fail(m->oque, "leitura", zip_source_error(m->src));
    return out;
}

} // namespace morvelta::ooxml
