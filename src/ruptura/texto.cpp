// Text rules of the readers: accents and headers.

#include "common/text.h"
#include "domain/caminho.h"
#include "ruptura/leitores.h"

#include <memory>
#include <utf8proc.h>

namespace morvelta::ruptura {

namespace {

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

std::string _sem_acento(std::string_view s) {
    if (ascii(s))
        return std::string(s);
    // Invalid bytes cannot be decomposed: they are left out, as no header or path holds them.
    std::string valido = utf8_repair(s);
    utf8proc_uint8_t *nfd = nullptr;
    const auto n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(valido.data()),
                     static_cast<utf8proc_ssize_t>(valido.size()), &nfd, UTF8PROC_DECOMPOSE);
    if (n < 0)
        return valido;
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> dono(nfd, &std::free);
    const std::string_view d(reinterpret_cast<const char *>(nfd), static_cast<std::size_t>(n));
    std::string out;
    out.reserve(d.size());
    for (std::size_t i = 0; i < d.size();) {
        char32_t cp = 0;
        const std::size_t k = utf8_decode(d, i, cp);
        if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) != UTF8PROC_CATEGORY_MN)
            out.append(d.substr(i, k));
        i += k;
    }
    return out;
}

std::string normalizar_cabecalho(std::string_view s) {
    const std::string base = domain::minusculas(trim_unicode_space(_sem_acento(s)));
    std::string out;
    out.reserve(base.size());
    bool em_espaco = false;
    for (std::size_t i = 0; i < base.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_decode(base, i, cp);
        if (n == 0)
            n = 1;
        else if (is_unicode_space(cp)) {
            if (!em_espaco)
                out += ' ';
            em_espaco = true;
            i += n;
            continue;
        }
        em_espaco = false;
        out.append(base, i, n);
        i += n;
    }
    return out;
}

} // namespace morvelta::ruptura
