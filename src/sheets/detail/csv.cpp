/*
 * Turns the bytes of a text table into rows of cells for a visitor. The bytes are first made
 * UTF-8, the header line then settles the separator and the number style, and one pass over the
 * characters splits the text, reading Brazilian numbers only when the format asks for them.
 * Decoding has to come first, because the splitter does not drop a byte-order mark and would leave
 * it in the first cell. Nothing is kept between calls.
 */
#include "sheets/detail/csv.h"

#include "common/text.h"
#include "sheets/detail/xlsx_reader.h"

#include <charconv>

namespace morvelta::sheets::detail {

namespace {

// Windows-1252 in 0x80-0x9F; the five bytes it leaves undefined keep their C1 code point.
constexpr char16_t CP1252_80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII bytes skip the decoder, and a decoded length of 0 marks an invalid sequence. An empty text
// is valid.
bool utf8_valido_inteiro(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = utf8_decode(s, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

} // namespace

std::string decodificar_texto(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (utf8_valido_inteiro(bytes))
        return std::string(bytes);
    std::string out;
    // A converted byte takes two or three bytes in UTF-8; the extra eighth is only a starting
    // size, and the string grows past it if needed.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        // Valid sequences are kept even in a text with stray bytes: C3 A9 stays "é", while a lone
        // E9 before an "s" goes to the branch below.
        if (const std::size_t n = utf8_decode(bytes, i, cp); n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            // From 0xA0 up the byte equals its code point (0xE9 is U+00E9); below that the table
            // decides, so 0x80 takes entry 0, U+20AC.
            utf8_append(out, c < 0xA0 ? CP1252_80[c - 0x80] : c);
            ++i;
        }
    }
    return out;
}

FormatoCsv detectar_formato_csv(std::string_view texto) {
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto fim = texto.find_first_of("\r\n", i);
        const std::string_view linha =
            texto.substr(i, fim == std::string_view::npos ? std::string_view::npos : fim - i);
        // Steps over one character only, so the LF of a CRLF shows up as an empty line and is
        // skipped on the next turn.
        i = fim == std::string_view::npos ? texto.size() : fim + 1;
        const std::string_view aparada = trim_unicode_space(linha);
        if (aparada.empty() || aparada.front() == '#')
            continue;
        std::size_t virgulas = 0, pontos_virgula = 0;
        // A doubled quote flips this twice and changes nothing. The header `"a;b",c;d;e` counts
        // one "," and two ";", since the first ";" is quoted, and so gives ";".
        bool aspas = false;
        for (char c : linha) {
            if (c == '"')
                aspas = !aspas;
            else if (!aspas && c == ',')
                ++virgulas;
            else if (!aspas && c == ';')
                ++pontos_virgula;
        }
        // A tie goes to ",", as with a header of a single column.
        if (pontos_virgula > virgulas)
            return {';', true};
        // Later lines have no say, so decimal commas in the data cannot sway the choice.
        break;
    }
    return {',', false};
}

// Rewrites the text in the form from_chars reads: "-1.234,56" becomes "-1234.56". A plus sign, a
// space or any other character makes it no number.
std::optional<double> numero_brasileiro(std::string_view t) {
    std::string s;
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-')
        s += t[i++];
    // `grupo` counts the digits since the last ".": "1234,5" passes without groups, while
    // "1234.567" fails at the "." with 4.
    std::size_t digitos = 0, grupo = 0;
    bool milhares = false;
    for (; i < t.size() && t[i] != ','; ++i) {
        if (t[i] >= '0' && t[i] <= '9') {
            s += t[i];
            ++digitos;
            ++grupo;
        } else if (t[i] == '.') {
            // the first group has 1 to 3 digits, every later one exactly 3
            if (grupo == 0 || grupo > 3 || (milhares && grupo != 3))
                return std::nullopt;
            milhares = true;
            grupo = 0;
        } else {
            return std::nullopt;
        }
    }
    // The last group has no "." after it to trigger the check in the loop, so "12.34" is refused
    // here; ",5" fails for having no digits before the comma.
    if (digitos == 0 || (milhares && grupo != 3))
        return std::nullopt;
    if (i < t.size()) { // the decimals after ","
        s += '.';
        if (++i == t.size())
            return std::nullopt;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9')
                return std::nullopt;
            s += t[i];
        }
    }
    // from_chars ignores the locale, so "." is the decimal point on any system. A value out of
    // range for a double is refused too.
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

void percorrer_csv(std::string_view texto, const FormatoCsv &formato,
                   VisitanteDeTabelas &visitante) {
    visitante.nova_tabela();
    Linha linha;
    Celula celula;
    bool tem_celula = false; // whether the current row has begun (an empty line is an empty row)
    bool aspas = false;
    bool apos_aspas = false; // just after a closing quote

    // Bytes enough for `CARACTERES_GUARDADOS` characters of any size; the rest of a longer
    // cell is skipped as it is read, and the cut to characters made when the cell ends.
    constexpr std::size_t BYTES_GUARDADOS = 4 * CARACTERES_GUARDADOS;
    auto anexar = [&](char c) {
        if (celula.texto.size() < BYTES_GUARDADOS)
            celula.texto += c;
    };
    auto fechar_celula = [&] {
        limitar_texto(celula.texto);
        // Tested before the cell is added, so a row of exactly `XLSX_MAX_COLUNAS` cells still
        // passes.
        if (linha.size() == XLSX_MAX_COLUNAS)
            throw LinhaComColunasDemais{};
        // Quoted cells are converted as well, since nothing records that a cell had quotes. The
        // text stays beside the number.
        if (formato.numeros_brasileiros && !celula.texto.empty()) {
            if (auto v = numero_brasileiro(celula.texto)) {
                celula.tipo = Celula::Tipo::Numero;
                celula.numero = *v;
            }
        }
        linha.push_back(std::move(celula));
        celula = Celula{};
    };
    // False once the visitor wants no more rows.
    auto fechar_linha = [&]() -> bool {
        if (tem_celula)
            fechar_celula();
        const Seguir s = visitante.linha(linha);
        linha.clear();
        tem_celula = false;
        return s == Seguir::Continuar;
    };

    std::size_t i = 0;
    const std::size_t n = texto.size();
    while (i < n) {
        const char c = texto[i];
        if (aspas) {
            if (c == '"') {
                if (i + 1 < n && texto[i + 1] == '"') {
                    anexar('"');
                    i += 2;
                    continue;
                }
                aspas = false;
                apos_aspas = true;
            } else {
                anexar(c);
            }
            ++i;
            continue;
        }
        if (c == formato.separador) {
            fechar_celula();
            // A separator also begins the cell after it, so "a," gives two cells, the second
            // empty.
            tem_celula = true;
            apos_aspas = false;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            i += (c == '\r' && i + 1 < n && texto[i + 1] == '\n') ? 2 : 1;
            apos_aspas = false;
            if (!fechar_linha()) {
                visitante.fim_tabela();
                return;
            }
            continue;
        }
        tem_celula = true;
        // A quote opens quoting only at the start of a cell; in `5" x` it is kept as an ordinary
        // character.
        if (c == '"' && celula.texto.empty() && !apos_aspas) {
            aspas = true;
        } else {
            anexar(c);
        }
        ++i;
    }
    // Hands over a last row that has no line break, including one whose quote was never closed. A
    // text that ends in a line break gets no extra row.
    if (tem_celula)
        fechar_linha();
    visitante.fim_tabela();
}

} // namespace morvelta::sheets::detail
