#include "ooxml/xlsx_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>
#include <xlsxwriter.h>

namespace morvelta::ooxml {

XlsxFile::XlsxFile(const XlsxTexts &texts, bool constant_memory) : m_texts(texts) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    m_dir = dir.string();
    std::string tmpl = (dir / "morvelta-xlsx-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0)
        fail(std::string("Nao foi possivel criar o arquivo temporario: ") + std::strerror(errno));
    ::close(fd);
    m_path = buf.data();

    lxw_workbook_options opts{};
    opts.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    opts.tmpdir = m_dir.data();
    m_wb = workbook_new_opt(m_path.c_str(), &opts);
    if (!m_wb) {
        ::unlink(m_path.c_str());
        fail(std::string(m_texts.start));
    }
}

XlsxFile::~XlsxFile() {
    if (m_wb)
        lxw_workbook_free(m_wb);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

void XlsxFile::fail(const std::string &message) const {
    m_texts.fail(message);
    throw std::runtime_error(message); // a `fail` that returned
}

std::string XlsxFile::finish() {
    lxw_workbook *wb = m_wb;
    if (!wb)
        fail(std::string(m_texts.start));
    m_wb = nullptr; // workbook_close frees it whatever it answers
    if (const lxw_error err = workbook_close(wb); err != LXW_NO_ERROR)
        fail(std::string(m_texts.close) + lxw_strerror(err));
    std::ifstream in(m_path, std::ios::binary | std::ios::ate);
    const std::streamsize size = in ? static_cast<std::streamsize>(in.tellg()) : -1;
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    in.seekg(0);
    // An unreadable file must not pass for an empty workbook.
    if (size <= 0 || !in.read(bytes.data(), size))
        fail(std::string(m_texts.read));
    in.close();
    ::unlink(m_path.c_str());
    m_path.clear();
    return bytes;
}

} // namespace morvelta::ooxml
