#include "sheets/detail/xml_rapido.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvelta::sheets::detail {

namespace {

// What an unfinished construct may hold before the scanner leaves the part to expat, which
// streams text of any length: the scanner's memory stays as flat as expat's.
constexpr std::size_t MAX_PENDENTE = 4 * 1024 * 1024;

[[noreturn]] void desistir() { throw XmlNaoEntendido{}; }

bool digito(unsigned char c) { return c >= '0' && c <= '9'; }

// What each byte is to the scanner, one table lookup per byte of the names and values that
// make up most of a worksheet. Names in ASCII only; any other byte leaves the part to expat.
enum Classe : unsigned char {
    ESPACO = 1,         // white space between attributes
    INICIO_DE_NOME = 2, // a letter, "_" or ":"
    PARTE_DE_NOME = 4,  // those, digits, "." and "-"
    EM_VALOR = 8,       // a byte of an attribute value that needs a look ("<", "&", C0, UTF-8)
};

constexpr std::array<unsigned char, 256> CLASSES = [] {
    std::array<unsigned char, 256> t{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'})
        t[c] |= ESPACO;
    for (int c = 0; c < 256; ++c) {
        const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letra || c == '_' || c == ':')
            t[c] |= INICIO_DE_NOME | PARTE_DE_NOME;
        if ((c >= '0' && c <= '9') || c == '.' || c == '-')
            t[c] |= PARTE_DE_NOME;
        if (c < 0x20 || c >= 0x80 || c == '<' || c == '&')
            t[c] |= EM_VALOR;
    }
    return t;
}();

// The first `c` in [p, e), or null. Most runs a worksheet has before the next "<" or quote are
// a few bytes (a number, a cell reference): those are looked at here, a longer run by memchr.
const char *buscar(const char *p, const char *e, char c) {
    constexpr std::ptrdiff_t CURTO = 16;
    for (const char *fim = e - p > CURTO ? p + CURTO : e; p < fim; ++p)
        if (*p == c)
            return p;
    return p < e ? static_cast<const char *>(std::memchr(p, c, static_cast<std::size_t>(e - p)))
                 : nullptr;
}

bool classe(char c, Classe k) { return (CLASSES[static_cast<unsigned char>(c)] & k) != 0; }
bool espaco(char c) { return classe(c, ESPACO); }
bool inicio_de_nome(char c) { return classe(c, INICIO_DE_NOME); }
bool parte_de_nome(char c) { return classe(c, PARTE_DE_NOME); }

// Bytes of text that need a look: references, "]]>", CR, control characters and UTF-8.
constexpr std::array<bool, 256> ESPECIAIS = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = c != '\t' && c != '\n';
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = true;
    t['&'] = true;
    t[']'] = true;
    return t;
}();

bool especial(char c) { return ESPECIAIS[static_cast<unsigned char>(c)]; }

// Whether the 8 bytes at `p` may hold a byte of ESPECIAIS (UTF-8, C0, "&", "]"): false means
// none does, so text is skipped a word at a time; true may be a tab or a line feed, which the
// byte-by-byte look that follows lets through.
constexpr std::uint64_t UNS = 0x0101010101010101ULL, ALTOS = 0x8080808080808080ULL;

std::uint64_t palavra(const char *p) {
    std::uint64_t x = 0;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The high bit of each byte of `x` equal to `c` (and maybe of bytes above one that is).
std::uint64_t iguais(std::uint64_t x, char c) {
    const std::uint64_t v = x ^ (UNS * static_cast<unsigned char>(c));
    return (v - UNS) & ~v & ALTOS;
}

std::uint64_t especiais(std::uint64_t x) {
    const std::uint64_t abaixo_de_20 = (x - UNS * 0x20) & ~x & ALTOS;
    return (x & ALTOS) | abaixo_de_20 | iguais(x, '&') | iguais(x, ']');
}

bool talvez_especial(const char *p) { return especiais(palavra(p)) != 0; }

// The length of the UTF-8 sequence at `p` when it is well formed and an XML character, else 0.
std::size_t utf8(const char *pc, const char *ec) {
    const auto *p = reinterpret_cast<const unsigned char *>(pc);
    const auto *e = reinterpret_cast<const unsigned char *>(ec);
    const unsigned c = p[0];
    auto seguinte = [&](std::ptrdiff_t i) { return p + i < e && (p[i] & 0xC0) == 0x80; };
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return seguinte(1) ? 2 : 0;
    if (c < 0xF0) {
        if (!seguinte(1) || !seguinte(2))
            return 0;
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0) ||
            (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE))
            return 0; // overlong, a surrogate, U+FFFE or U+FFFF
        return 3;
    }
    if (c < 0xF5) {
        if (!seguinte(1) || !seguinte(2) || !seguinte(3))
            return 0;
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

// Where the text at `p` ends when it reaches a reader as it stands (no reference, CR, control
// character or "]]>", and well-formed UTF-8): at the "<" that follows it, or at `e` when the
// block ends first and the rest decides. Null when the text needs the events.
const char *fim_do_texto(const char *p, const char *e) {
    for (;;) {
        // Sixteen bytes at a time (eight without SSE2) up to the first that needs a look.
#if defined(__SSE2__)
        if (e - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const auto igual = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
            // a signed comparison: below 0x20, or 0x80 and above
            const __m128i fora = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
            const int bits = _mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(fora, igual('<')), _mm_or_si128(igual('&'), igual(']'))));
            if (bits == 0) {
                p += 16;
                continue;
            }
            p += __builtin_ctz(static_cast<unsigned>(bits));
        }
#else
        if (e - p >= 8) {
            const std::uint64_t x = palavra(p);
            if ((especiais(x) | iguais(x, '<')) == 0) {
                p += 8;
                continue;
            }
        }
#endif
        if (p >= e)
            return e;
        const char c = *p;
        if (c == '<')
            return p;
        if (!especial(c)) {
            ++p;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = utf8(p, e);
            if (n == 0)
                return e - p < 4 ? e : nullptr; // maybe cut by the block's end
            p += n;
        } else if (c == ']') {
            if (e - p < 3)
                return e;
            if (p[1] == ']' && p[2] == '>')
                return nullptr;
            ++p;
        } else {
            return nullptr;
        }
    }
}

// Whether an attribute value in [b, e) stands as written: printable ASCII, no "<" or "&".
bool valor_simples(const char *b, const char *e) {
    for (; b < e; ++b)
        if (*b < 0x20 || *b == 0x7F || *b == '<' || *b == '&')
            return false;
    return true;
}

bool caractere_xml(unsigned long v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
           (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

// Appends the character of the reference at `p` (its "&") to `out`; returns what follows it.
const char *referencia(const char *p, const char *e, std::string &out) {
    const auto *fim =
        static_cast<const char *>(std::memchr(p, ';', static_cast<std::size_t>(e - p)));
    if (!fim)
        desistir();
    const std::string_view nome(p + 1, static_cast<std::size_t>(fim - p - 1));
    if (nome == "amp")
        out += '&';
    else if (nome == "lt")
        out += '<';
    else if (nome == "gt")
        out += '>';
    else if (nome == "quot")
        out += '"';
    else if (nome == "apos")
        out += '\'';
    else if (nome.size() >= 2 && nome[0] == '#') {
        const bool hex = nome[1] == 'x';
        const std::string_view digitos = nome.substr(hex ? 2 : 1);
        if (digitos.empty())
            desistir();
        unsigned long v = 0;
        for (char c : digitos) {
            unsigned d = 0;
            if (digito(static_cast<unsigned char>(c)))
                d = static_cast<unsigned>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                desistir();
            v = v * (hex ? 16 : 10) + d;
            if (v > 0x10FFFF)
                desistir();
        }
        if (!caractere_xml(v))
            desistir();
        utf8_append(out, static_cast<char32_t>(v));
    } else {
        desistir(); // an entity only a DTD could define
    }
    return fim + 1;
}

} // namespace

char *EscanerXml::bloco(std::size_t n) {
    const std::size_t pendente = m_fim - m_ini;
    if (m_ini > 0) {
        std::memmove(m_buf.get(), m_buf.get() + m_ini, pendente);
        m_ini = 0;
        m_fim = pendente;
    }
    if (m_cap < m_fim + n) {
        const std::size_t cap = std::max(m_cap * 2, m_fim + n);
        auto novo = std::make_unique<char[]>(cap);
        if (m_fim > 0)
            std::memcpy(novo.get(), m_buf.get(), m_fim);
        m_buf = std::move(novo);
        m_cap = cap;
    }
    return m_buf.get() + m_fim;
}

bool EscanerXml::processar(std::size_t n, bool final) {
    m_fim += n;
    const char *b = m_buf.get() + m_ini;
    m_ini += escanear(b, m_buf.get() + m_fim, final);
    if (m_ev.parado)
        return false;
    if (final && (!m_raiz_vista || !m_inicios.empty()))
        desistir(); // an unfinished document: expat says what is wrong
    if (m_fim - m_ini > MAX_PENDENTE)
        desistir();
    return true;
}

std::size_t EscanerXml::escanear(const char *b, const char *e, bool final) {
    const char *p = b;
    while (p < e && !m_ev.parado) {
        if (*p != '<') {
            const char *q = buscar(p, e, '<');
            if (!q) {
                if (!final)
                    break; // the text goes on in the next block
                q = e;
            }
            texto(p, q, false);
            p = q;
            m_comeco = false;
            continue;
        }
        const char *inicio = p;
        Passo passo = Passo::Outro;
        if (e - p >= 2 && !m_inicios.empty()) {
            if (p[1] == 'c' && m_ev.celulas)
                passo = celula(p, e);
            else if (p[1] == 's' && m_ev.textos)
                passo = texto_compartilhado(p, e);
        }
        if (passo == Passo::Outro)
            passo = marcacao(p, e);
        if (passo == Passo::Incompleto) {
            if (final)
                desistir();
            p = inicio;
            break;
        }
        m_comeco = false;
    }
    return static_cast<std::size_t>(p - b);
}

EscanerXml::Passo EscanerXml::marcacao(const char *&p, const char *e) {
    if (e - p < 2)
        return Passo::Incompleto;
    switch (p[1]) {
    case '/':
        return fechamento(p, e);
    case '?':
        if (!m_comeco)
            desistir(); // a processing instruction
        return declaracao(p, e);
    case '!': {
        constexpr std::string_view CDATA = "<![CDATA[";
        const std::string_view visto(
            p, std::min<std::size_t>(CDATA.size(), static_cast<std::size_t>(e - p)));
        if (!CDATA.starts_with(visto))
            desistir(); // a comment or a DOCTYPE
        if (visto.size() < CDATA.size())
            return Passo::Incompleto;
        return cdata(p, e);
    }
    default:
        return abertura(p, e);
    }
}

EscanerXml::Passo EscanerXml::abertura(const char *&p, const char *e) {
    const char *q = p + 1;
    if (!inicio_de_nome(*q))
        desistir();
    const char *nb = q;
    while (q < e && parte_de_nome(*q))
        ++q;
    if (q >= e)
        return Passo::Incompleto;
    const std::string_view nome(nb, static_cast<std::size_t>(q - nb));
    if (m_raiz_vista && m_inicios.empty())
        desistir(); // a second root
    m_atts.clear();
    std::size_t valores = 0;
    bool vazio = false;
    for (;;) {
        const char *antes = q;
        while (q < e && espaco(*q))
            ++q;
        if (q >= e)
            return Passo::Incompleto;
        if (*q == '>') {
            ++q;
            break;
        }
        if (*q == '/') {
            if (q + 1 >= e)
                return Passo::Incompleto;
            if (q[1] != '>')
                desistir();
            q += 2;
            vazio = true;
            break;
        }
        if (q == antes || !inicio_de_nome(*q))
            desistir(); // attributes are parted by white space
        const char *ab = q;
        while (q < e && parte_de_nome(*q))
            ++q;
        const std::string_view an(ab, static_cast<std::size_t>(q - ab));
        while (q < e && espaco(*q))
            ++q;
        if (q >= e)
            return Passo::Incompleto;
        if (*q != '=')
            desistir();
        ++q;
        while (q < e && espaco(*q))
            ++q;
        if (q >= e)
            return Passo::Incompleto;
        const char aspas = *q;
        if (aspas != '"' && aspas != '\'')
            desistir();
        const char *vb = q + 1;
        const char *ve = buscar(vb, e, aspas);
        if (!ve)
            return Passo::Incompleto;
        for (const AtributoXml &a : m_atts)
            if (a.nome == an)
                desistir();
        m_atts.push_back({an, valor(vb, ve, valores)});
        q = ve + 1;
    }
    p = q;
    m_raiz_vista = true;
    if (!vazio) {
        m_inicios.push_back(m_pilha.size());
        m_pilha.append(nome);
    }
    const std::string_view local = nome_local(nome);
    m_ev.inicio(local, m_atts);
    if (vazio && !m_ev.parado)
        m_ev.fim(local);
    return Passo::Feito;
}

// The value of an attribute between `b` and `e`, its references replaced (in m_valores[i]).
std::string_view EscanerXml::valor(const char *b, const char *e, std::size_t &i) {
    bool referencias = false;
    for (const char *p = b; p < e;) {
        if (!classe(*p, EM_VALOR)) {
            ++p;
            continue;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '<' || c < 0x20)
            desistir(); // white space in values is normalised: left to expat
        if (c >= 0x80) {
            const std::size_t n = utf8(p, e);
            if (n == 0)
                desistir();
            p += n;
            continue;
        }
        referencias |= c == '&';
        ++p;
    }
    if (!referencias)
        return {b, static_cast<std::size_t>(e - b)};
    if (i == m_valores.size())
        m_valores.emplace_back();
    std::string &out = m_valores[i++];
    out.clear();
    for (const char *p = b; p < e;) {
        if (*p == '&') {
            p = referencia(p, e, out);
        } else {
            out += *p++;
        }
    }
    return out;
}

EscanerXml::Passo EscanerXml::fechamento(const char *&p, const char *e) {
    const char *q = p + 2;
    if (q >= e)
        return Passo::Incompleto;
    if (!inicio_de_nome(*q))
        desistir();
    const char *nb = q;
    while (q < e && parte_de_nome(*q))
        ++q;
    const std::string_view nome(nb, static_cast<std::size_t>(q - nb));
    while (q < e && espaco(*q))
        ++q;
    if (q >= e)
        return Passo::Incompleto;
    if (*q != '>' || m_inicios.empty() ||
        std::string_view(m_pilha).substr(m_inicios.back()) != nome)
        desistir();
    m_pilha.resize(m_inicios.back());
    m_inicios.pop_back();
    p = q + 1;
    m_ev.fim(nome_local(nome));
    return Passo::Feito;
}

// The XML declaration: version 1.0, UTF-8 if it names an encoding.
EscanerXml::Passo EscanerXml::declaracao(const char *&p, const char *e) {
    const std::string_view resto(p, static_cast<std::size_t>(e - p));
    const auto fim = resto.find("?>");
    if (fim == std::string_view::npos) {
        if (resto.size() > 1024)
            desistir();
        return Passo::Incompleto;
    }
    std::string_view d = resto.substr(0, fim);
    if (!d.starts_with("<?xml") || d.size() < 6 || !espaco(d[5]))
        desistir();
    d.remove_prefix(5);
    constexpr std::array<std::string_view, 3> NOMES = {"version", "encoding", "standalone"};
    std::size_t proximo = 0;
    for (;;) {
        const std::size_t n = d.size();
        while (!d.empty() && espaco(d.front()))
            d.remove_prefix(1);
        if (d.empty())
            break;
        if (d.size() == n)
            desistir();
        std::size_t k = proximo;
        while (k < NOMES.size() && !d.starts_with(NOMES[k]))
            ++k;
        if (k == NOMES.size() || (proximo == 0 && k != 0))
            desistir();
        d.remove_prefix(NOMES[k].size());
        proximo = k + 1;
        while (!d.empty() && espaco(d.front()))
            d.remove_prefix(1);
        if (d.empty() || d.front() != '=')
            desistir();
        d.remove_prefix(1);
        while (!d.empty() && espaco(d.front()))
            d.remove_prefix(1);
        if (d.empty() || (d.front() != '"' && d.front() != '\''))
            desistir();
        const auto fecha = d.find(d.front(), 1);
        if (fecha == std::string_view::npos)
            desistir();
        std::string v(d.substr(1, fecha - 1));
        d.remove_prefix(fecha + 1);
        for (char &c : v)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        const bool aceito = (k == 0 && v == "1.0") || (k == 1 && v == "utf-8") ||
                            (k == 2 && (v == "yes" || v == "no"));
        if (!aceito)
            desistir();
    }
    if (proximo == 0)
        desistir();
    p += fim + 2;
    return Passo::Feito;
}

EscanerXml::Passo EscanerXml::cdata(const char *&p, const char *e) {
    if (m_inicios.empty())
        desistir();
    const std::string_view resto(p + 9, static_cast<std::size_t>(e - p - 9));
    const auto fim = resto.find("]]>");
    if (fim == std::string_view::npos)
        return Passo::Incompleto;
    texto(resto.data(), resto.data() + fim, true);
    p = resto.data() + fim + 3;
    return Passo::Feito;
}

namespace {

// How the bytes at `p` compare with `literal`: found, cut by the end of the block, or not there.
enum class Casa { Sim, Cortado, Nao };

Casa casa(const char *p, const char *e, std::string_view literal) {
    const auto n = static_cast<std::size_t>(e - p);
    if (n < literal.size())
        return std::memcmp(p, literal.data(), n) == 0 ? Casa::Cortado : Casa::Nao;
    return std::memcmp(p, literal.data(), literal.size()) == 0 ? Casa::Sim : Casa::Nao;
}

} // namespace

// A whole cell at `p` in the shape of `CelulaXml`, handed over in one call. Any other shape is
// `Outro` and goes through the events; nothing is consumed unless the whole cell is.
EscanerXml::Passo EscanerXml::celula(const char *&p, const char *e) {
    CelulaXml c;
    const char *q = p + 2;
    unsigned vistos = 0;
    for (;;) {
        if (q >= e)
            return Passo::Incompleto;
        if (*q == '>') {
            ++q;
            break;
        }
        if (*q == '/') {
            if (q + 1 >= e)
                return Passo::Incompleto;
            if (q[1] != '>')
                return Passo::Outro;
            p = q + 2;
            m_ev.celula(c);
            return Passo::Feito;
        }
        if (*q != ' ')
            return Passo::Outro; // "<col", another blank, attributes not parted
        while (q < e && *q == ' ')
            ++q;
        if (e - q < 3)
            return Passo::Incompleto;
        const unsigned bit = q[0] == 'r' ? 1 : q[0] == 's' ? 2 : q[0] == 't' ? 4 : 0;
        if (bit == 0 || (vistos & bit) != 0 || q[1] != '=' || (q[2] != '"' && q[2] != '\''))
            return Passo::Outro;
        vistos |= bit;
        const char *vb = q + 3;
        const char *ve = buscar(vb, e, q[2]);
        if (!ve)
            return Passo::Incompleto;
        if (!valor_simples(vb, ve))
            return Passo::Outro;
        const std::string_view v(vb, static_cast<std::size_t>(ve - vb));
        if (bit == 1)
            c.r = v;
        else if (bit == 4)
            c.t = v;
        q = ve + 1;
    }
    // The text of a child at `q` that opens with `abre` and closes with `fecha`: Sim with the
    // text and `q` past the child, or how it failed.
    std::string_view t;
    auto filho = [&](std::string_view abre, std::string_view fecha) {
        const Casa a = casa(q, e, abre);
        if (a != Casa::Sim)
            return a;
        const char *tb = q + abre.size();
        const char *te = fim_do_texto(tb, e);
        if (te == nullptr)
            return Casa::Nao;
        if (te == e)
            return Casa::Cortado;
        const Casa f = casa(te, e, fecha);
        if (f != Casa::Sim)
            return f;
        t = {tb, static_cast<std::size_t>(te - tb)};
        q = te + fecha.size();
        return Casa::Sim;
    };
    Casa r = filho("<f>", "</f>");
    if (r == Casa::Cortado)
        return Passo::Incompleto;
    r = filho("<v>", "</v>");
    if (r == Casa::Nao)
        r = filho("<is><t>", "</t></is>");
    if (r == Casa::Cortado)
        return Passo::Incompleto;
    if (r == Casa::Sim)
        c.valor = t;
    const Casa fim = casa(q, e, "</c>");
    if (fim != Casa::Sim)
        return fim == Casa::Cortado ? Passo::Incompleto : Passo::Outro;
    p = q + 4;
    m_ev.celula(c);
    return Passo::Feito;
}

// A whole `<si><t>plain text</t></si>` at `p` (the text element may keep its blanks), handed
// over in one call; any other shape is `Outro`.
EscanerXml::Passo EscanerXml::texto_compartilhado(const char *&p, const char *e) {
    Casa a = casa(p, e, "<si><t>");
    std::size_t n = 7;
    if (a == Casa::Nao) {
        a = casa(p, e, "<si><t xml:space=\"preserve\">");
        n = 28;
    }
    if (a != Casa::Sim)
        return a == Casa::Cortado ? Passo::Incompleto : Passo::Outro;
    const char *tb = p + n;
    const char *te = fim_do_texto(tb, e);
    if (te == nullptr)
        return Passo::Outro;
    if (te == e)
        return Passo::Incompleto;
    const Casa f = casa(te, e, "</t></si>");
    if (f != Casa::Sim)
        return f == Casa::Cortado ? Passo::Incompleto : Passo::Outro;
    p = te + 9;
    m_ev.texto_compartilhado({tb, static_cast<std::size_t>(te - tb)});
    return Passo::Feito;
}

// Character data between `b` and `e` (no "<" in it unless in CDATA), with the line ends of XML
// (CR LF and CR are LF) and its references replaced.
void EscanerXml::texto(const char *b, const char *e, bool cdata) {
    if (m_inicios.empty()) {
        if (!std::all_of(b, e, espaco))
            desistir(); // text outside the root element
        return;
    }
    const char *corrida = b;
    for (const char *p = b; p < e;) {
        if (e - p >= 8 && !talvez_especial(p)) {
            p += 8;
            continue;
        }
        const char c = *p;
        if (!especial(c) || (cdata && (c == '&' || c == ']'))) {
            ++p;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = utf8(p, e);
            if (n == 0)
                desistir();
            p += n;
            continue;
        }
        if (c == ']') {
            if (e - p >= 3 && p[1] == ']' && p[2] == '>')
                desistir();
            ++p;
            continue;
        }
        enviar_texto({corrida, static_cast<std::size_t>(p - corrida)});
        if (c == '&') {
            m_ref.clear();
            p = referencia(p, e, m_ref);
            enviar_texto(m_ref);
        } else if (c == '\r') {
            enviar_texto("\n");
            p += (p + 1 < e && p[1] == '\n') ? 2 : 1;
        } else {
            desistir(); // a control character
        }
        corrida = p;
    }
    enviar_texto({corrida, static_cast<std::size_t>(e - corrida)});
}

void EscanerXml::enviar_texto(std::string_view s) {
    if (!s.empty() && !m_ev.parado)
        m_ev.texto(s);
}

} // namespace morvelta::sheets::detail
