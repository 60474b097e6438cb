/*
 * Draws styled spreadsheets through libxlsxwriter and sizes columns and rows to the text put in
 * them. A style becomes a text key, so equal styles share one library format, and what that format
 * draws is kept beside it for measuring. A cell write first settles the rows above, then writes,
 * then records the space it needs in the sheet's `AjusteAba`. `Workbook::finish` sets waiting
 * filters, applies the remaining sizes and closes the file. The helpers, `Table` and `RowWriter`
 * build on these writes, so in constant-memory mode they too must go down the sheet.
 */
#include "reports/style.h"

#include "common/brt.h"
#include "common/clock.h"
#include "common/dates.h"
#include "common/errors.h"
#include "common/text.h"
#include "ooxml/xlsx_file.h"
#include "reports/fit.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>
#include <unordered_map>
#include <xlsxwriter.h>

namespace morvelta::reports {

namespace {

// Turns a library error code into an exception; `what` names the failed step inside the message.
void check(lxw_error err, const char *what) {
    if (err != LXW_NO_ERROR)
        throw WorkbookError(std::string("Falha ao montar a planilha (") + what +
                            "): " + lxw_strerror(err));
}

// Reads six hex digits in either case, one digit at a time. The size check keeps the result within
// 0xFFFFFF, and a leading `#` or a short form such as `FFF` is refused.
lxw_color_t parse_cor(std::string_view cor) {
    if (cor.size() != 6)
        throw WorkbookError("Cor invalida: " + std::string(cor));
    unsigned long v = 0;
    for (char ch : cor) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            throw WorkbookError("Cor invalida: " + std::string(cor));
        // Each digit shifts the earlier ones by four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
        v = v * 16 + static_cast<unsigned long>(d);
    }
    // 0 means "no colour" to libxlsxwriter; black has its own mark.
    return v == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : static_cast<lxw_color_t>(v);
}

// `centro` leaves the switch and shares the final return, so the function has a result for a value
// outside the enum too.
uint8_t lxw_halign(HAlign h) {
    switch (h) {
    case HAlign::esquerda:
        return LXW_ALIGN_LEFT;
    case HAlign::direita:
        return LXW_ALIGN_RIGHT;
    case HAlign::centro:
        break;
    }
    return LXW_ALIGN_CENTER;
}

uint8_t lxw_valign(VAlign v) {
    switch (v) {
    case VAlign::topo:
        return LXW_ALIGN_VERTICAL_TOP;
    case VAlign::base:
        return LXW_ALIGN_VERTICAL_BOTTOM;
    case VAlign::centro:
        break;
    }
    return LXW_ALIGN_VERTICAL_CENTER;
}

// Builds the cache key of a style. The bars keep absent parts apart, and the free-form number
// format comes last so that its text cannot be taken for another part. A centred, unwrapped cell
// filled with F4F6F7 and without a font gives `FF4F6F7||A000|`. Colours are upper-cased because
// case makes no difference to what is drawn. A new field in `Style` must be added here, or styles
// that differ in it alone would share a format.
std::string style_key(const Style &s) {
    std::ostringstream k;
    if (s.fill)
        k << 'F' << ascii_upper(s.fill->cor);
    k << '|';
    if (s.font)
        k << 'T' << s.font->bold << ascii_upper(s.font->cor) << '/' << s.font->size
          << s.font->italic;
    k << '|';
    if (s.align)
        k << 'A' << static_cast<int>(s.align->horizontal) << static_cast<int>(s.align->vertical)
          << s.align->wrap;
    k << '|' << s.num_format;
    return k.str();
}

// libxlsxwriter rows and columns count from 0.
lxw_row_t R(int row) {
    // Checked before the subtraction because `lxw_row_t` is unsigned: row 0 would wrap round to a
    // huge index instead of failing.
    if (row < 1)
        throw WorkbookError("Linha invalida na planilha");
    return static_cast<lxw_row_t>(row - 1);
}
lxw_col_t C(int col) {
    if (col < 1)
        throw WorkbookError("Coluna invalida na planilha");
    return static_cast<lxw_col_t>(col - 1);
}

} // namespace

// ---- Style values --------------------------------------------------------------------------

Fill _fl(std::string_view cor) { return Fill{std::string(cor)}; }

Font _fn(bool bold, std::string_view cor, double size, bool italic) {
    return Font{bold, std::string(cor), size, italic};
}

Alignment _al(HAlign horizontal, VAlign vertical, bool wrap) {
    return Alignment{horizontal, vertical, wrap};
}

// ---- Workbook ------------------------------------------------------------------------------

namespace {

// A plain function, so that its address can sit in the constant below; failures reported through
// it come out as `WorkbookError`.
[[noreturn]] void workbook_failed(const std::string &message) { throw WorkbookError(message); }

constexpr ooxml::XlsxTexts WORKBOOK_TEXTS{
    "Nao foi possivel iniciar a planilha",
    "Falha ao montar a planilha (gravacao): ", "Nao foi possivel ler a planilha gerada",
    workbook_failed};

} // namespace

// ---- Fit: columns and rows grow until every text shows whole -------------------------------
//
// Each text or number written is measured (`reports/fit.h`). A cell without wrap asks its
// column (or its merged columns) for the text's width; a wrapped cell asks its row for the
// height of its lines. Rows are settled when the writer moves past them (a workbook in
// constant-memory mode flushes a row as soon as a later one is written) and columns when the
// workbook is finished. Widths and heights never go below what the builder set.

/// What a format draws, as far as measuring goes; worked out once per format.
struct Medida {
    // Kept whole because number cells need its `num_format` to work out the shown text, and a text
    // that is too wide copies it to make a wrapped variant.
    Style style;
    FonteCelula fonte;
    bool quebra = false; // wrapped text
};

// The sizes one sheet still owes its rows and columns. `celula` collects the needs, `antes`
// settles rows as the writer leaves them, and `concluir` settles the rest. Column numbers count
// from 1 here, so slot 0 of both width vectors stays unused.
struct AjusteAba {
    // A wrapped text waiting to be measured. It holds its own copy because the caller's text may
    // be gone by the time the row settles.
    struct CelulaPendente {
        int primeira, ultima; // columns
        std::string texto;
        FonteCelula fonte;
    };

    struct LinhaPendente {
        std::optional<double> altura;          // as the builder set it
        double precisa = 0;                    // what its cells on one line need
        std::vector<CelulaPendente> quebradas; // wrapped cells, measured when the row settles
    };

    // An unwrapped text over merged columns, with its width in pixels. It waits for `concluir`,
    // since the columns it covers may still grow.
    struct MesclaSemQuebra {
        int primeira, ultima;
        double px;
    };

    lxw_worksheet *ws = nullptr;
    bool constant_memory = true;
    std::vector<std::optional<double>> definida; // widths the builder set, by column
    std::vector<double> necessaria;              // widths single cells need, by column
    std::vector<MesclaSemQuebra> mescladas;
    // Ordered by row, so `begin()` is the topmost row not yet settled.
    std::map<int, LinhaPendente> pendentes;

    // The width a column has so far, in the unit of `Sheet::width`: the builder's width, or the
    // default one, raised to what its cells have asked for.
    double largura_atual(int col) const {
        const auto i = static_cast<std::size_t>(col);
        double w = i < definida.size() && definida[i] ? *definida[i] : LARGURA_PADRAO;
        return i < necessaria.size() ? std::max(w, necessaria[i]) : w;
    }
    // Adds up the present widths of a span in pixels, so the answer depends on when it is asked.
    double px_de(int primeira, int ultima) const {
        std::vector<double> larguras;
        for (int c = primeira; c <= ultima; ++c)
            larguras.push_back(largura_atual(c));
        return px_colunas(larguras);
    }
    // Grows the vector on demand; columns skipped over stay empty and count as default width.
    void definir(int col, double w) {
        const auto i = static_cast<std::size_t>(col);
        if (definida.size() <= i)
            definida.resize(i + 1);
        definida[i] = w;
    }

    /// Before anything touches `row`: rows above it are settled (the writer is about to flush
    /// them).
    void antes(int row) {
        // Without row flushing there is no hurry: the rows wait for `concluir`, when the needs of
        // all single cells are known.
        if (!constant_memory)
            return;
        // The comparison is strict, so the current row stays open for further cells.
        while (!pendentes.empty() && pendentes.begin()->first < row)
            assentar(pendentes.begin());
    }

    // Fixes a row's height: the tallest need among its one-line cells and its wrapped cells, the
    // latter broken into lines at the widths known now. The entry is erased last, because `l`
    // refers into it.
    void assentar(std::map<int, LinhaPendente>::iterator it) {
        const int row = it->first;
        const LinhaPendente &l = it->second;
        double precisa = l.precisa;
        for (const CelulaPendente &c : l.quebradas)
            precisa = std::max(
                precisa, altura_para(reports::linhas(c.texto, c.fonte, px_de(c.primeira, c.ultima)),
                                     c.fonte));
        const double tem = l.altura.value_or(ALTURA_PADRAO);
        // The row is touched only to make it taller. If the builder set 22 points and the text
        // needs 26, it becomes 26; with a need of 18 it stays at 22. The small margin keeps
        // rounding noise from counting as growth.
        if (precisa > tem + 1e-6)
            check(worksheet_set_row(ws, static_cast<lxw_row_t>(row - 1), precisa, nullptr),
                  "altura");
        pendentes.erase(it);
    }

    /// `texto` written at `row` over columns `primeira` to `ultima` in the format `m`; `px` is
    /// its width when the caller has measured it already.
    void celula(int row, int primeira, int ultima, std::string_view texto, const Medida &m,
                bool numero, double px = -1) {
        // An empty text asks for no space and opens no entry for the row.
        if (texto.empty())
            return;
        LinhaPendente &linha = pendentes[row];
        // numbers never wrap: too wide, they show "###"
        if (!numero && m.quebra) {
            // How many lines this takes depends on the column widths, which later cells may still
            // change, so measuring is put off until the row settles.
            linha.quebradas.push_back({primeira, ultima, std::string(texto), m.fonte});
            return;
        }
        // Explicit line breaks still count towards the height: "a\nb" needs two lines.
        const int n = 1 + static_cast<int>(std::count(texto.begin(), texto.end(), '\n'));
        linha.precisa = std::max(linha.precisa, altura_para(n, m.fonte));
        if (px < 0)
            px = largura_px(texto, m.fonte);
        if (primeira == ultima) {
            const auto i = static_cast<std::size_t>(primeira);
            if (necessaria.size() <= i)
                necessaria.resize(i + 1, 0);
            // The need is compared in pixels but stored as a column width, capped so that one long
            // text cannot stretch the column without limit.
            if (px > px_coluna(necessaria[i]))
                necessaria[i] = std::min(largura_para(px), LARGURA_MAXIMA);
        } else {
            mescladas.push_back({primeira, ultima, px});
        }
    }

    // Settles what is left, in a fixed order: open rows, then merged texts, then the columns
    // themselves. Merged texts come before the columns because they can still raise a column's
    // need.
    void concluir() {
        while (!pendentes.empty())
            assentar(pendentes.begin());
        for (const MesclaSemQuebra &m : mescladas) {
            // What the merged columns lack goes to the last of them alone. A 300 px text over
            // columns totalling 240 px adds the width of 60 px to that column. Later merges see
            // the widening, so a shared shortage is not paid twice.
            const double falta = m.px - px_de(m.primeira, m.ultima);
            if (falta > 0) {
                const auto i = static_cast<std::size_t>(m.ultima);
                if (necessaria.size() <= i)
                    necessaria.resize(i + 1, 0);
                necessaria[i] =
                    std::min(largura_atual(m.ultima) + largura_para(falta), LARGURA_MAXIMA);
            }
        }
        // Starts at 1 because slot 0 stands for no column. A column is set again only when its
        // need exceeds the builder's or default width, so a column the builder made wider than
        // `LARGURA_MAXIMA` keeps its width.
        for (std::size_t i = 1; i < necessaria.size(); ++i) {
            const double base = i < definida.size() && definida[i] ? *definida[i] : LARGURA_PADRAO;
            if (necessaria[i] > base + 1e-6)
                check(worksheet_set_column(ws, static_cast<lxw_col_t>(i - 1),
                                           static_cast<lxw_col_t>(i - 1), necessaria[i], nullptr),
                      "largura");
        }
    }
};

// State behind a `Workbook`, reached by its `Sheet` handles as well. The file wrapper holds the
// library workbook, to which the format and worksheet pointers in these containers belong.
struct Workbook::Impl {
    explicit Impl(bool constant_memory)
        : file(WORKBOOK_TEXTS, constant_memory), constant_memory(constant_memory) {}
    ooxml::XlsxFile file;
    bool constant_memory;
    std::map<std::string, lxw_format *> formats;
    // Filled together with `formats`. Pointers to its values survive later insertions, which
    // `Sheet::write` relies on when it adds a format while holding one.
    std::unordered_map<const lxw_format *, Medida> medidas; // what each format draws
    // A map, so the references handed out by `Sheet::ajuste` stay valid as sheets are added.
    std::map<const lxw_worksheet *, AjusteAba> ajustes;
    lxw_doc_properties props{};
    // `props` points into these strings, so they are kept next to it for as long as it lives.
    std::string title, subject, author;
    // AutoFilters of tables whose last data row was not known yet: set at `finish`, when the
    // sheet's last written row is.
    struct PendingFilter {
        lxw_worksheet *ws;
        int header_row, columns;
    };
    std::vector<PendingFilter> pending_filters;
};

Workbook::Workbook(bool constant_memory) : m(std::make_unique<Impl>(constant_memory)) {
    // The document is dated by the program's clock, as its stamps are.
    m->props.created = std::chrono::system_clock::to_time_t(wall_now());
    check(workbook_set_properties(raw(), &m->props), "propriedades");
}

// Defined here, where `Impl` is complete: `unique_ptr` cannot delete a type that is only declared.
Workbook::~Workbook() = default;

// Keeps at most one waiting filter per sheet. A `Table` registers an open-ended one when it is
// made; if a total row follows, the call with a known last row drops that entry and sets the
// filter at once.
void Workbook::filter_rows(Sheet &sheet, int header_row, std::optional<int> last_data_row,
                           int columns) {
    auto &pending = m->pending_filters;
    std::erase_if(pending, [&](const Impl::PendingFilter &p) { return p.ws == sheet.raw(); });
    if (!last_data_row) {
        pending.push_back({sheet.raw(), header_row, columns});
        return;
    }
    // Set once per sheet: setting it again would leak the first one's rules. In constant-memory
    // mode the range may not end above the row being written, so a table with a total row sets
    // it just before that row.
    if (!sheet.autofilter(header_row, 1, *last_data_row, columns))
        throw WorkbookError("Filtro da tabela definido depois das linhas abaixo dela");
}

// Doubles as the guard against use after `finish`: the methods that need the library workbook go
// through it and get an exception instead of a null pointer.
lxw_workbook *Workbook::raw() {
    if (!m->file.workbook())
        throw WorkbookError("Planilha ja finalizada");
    return m->file.workbook();
}

Sheet Workbook::add_sheet(const std::string &name) {
    // Validated first so that the exception can carry the library's reason;
    // `workbook_add_worksheet` itself reports a failure just as a null pointer.
    lxw_error err = workbook_validate_sheet_name(raw(), name.c_str());
    if (err != LXW_NO_ERROR)
        throw WorkbookError("Nome de aba invalido '" + name + "': " + lxw_strerror(err));
    lxw_worksheet *ws = workbook_add_worksheet(raw(), name.c_str());
    if (!ws)
        throw WorkbookError("Nao foi possivel criar a aba '" + name + "'");
    return Sheet(this, ws);
}

// Looks the style up by key and builds a library format on a miss. `_fl("f4f6f7")` and
// `_fl("F4F6F7")` give the same key and so the same pointer.
lxw_format *Workbook::format(const Style &s) {
    std::string key = style_key(s);
    auto it = m->formats.find(key);
    if (it != m->formats.end())
        return it->second;
    lxw_format *f = workbook_add_format(raw());
    if (!f)
        throw WorkbookError("Nao foi possivel criar um formato da planilha");
    if (s.fill) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        // In a solid pattern the foreground colour is the one that fills the cell.
        format_set_fg_color(f, parse_cor(s.fill->cor));
    }
    if (s.font) {
        if (s.font->bold)
            format_set_bold(f);
        format_set_font_color(f, parse_cor(s.font->cor));
        format_set_font_size(f, s.font->size);
        if (s.font->italic)
            format_set_italic(f);
    }
    if (s.align) {
        // The library keeps horizontal and vertical alignment apart, so the second call does not
        // undo the first.
        format_set_align(f, lxw_halign(s.align->horizontal));
        format_set_align(f, lxw_valign(s.align->vertical));
        if (s.align->wrap)
            format_set_text_wrap(f);
    }
    if (!s.num_format.empty())
        format_set_num_format(f, s.num_format.c_str());
    // Cached after the last setting: if a bad colour throws above, no half-built format is found
    // under this key later.
    m->formats.emplace(std::move(key), f);
    m->medidas.emplace(f, Medida{s, fonte_de(s), s.align && s.align->wrap});
    return f;
}

void Workbook::set_properties(const std::string &title, const std::string &subject,
                              const std::string &author) {
    m->title = title;
    m->subject = subject;
    m->author = author;
    // The reset clears the creation time as well, so it is set again just below.
    m->props = lxw_doc_properties{};
    m->props.created = std::chrono::system_clock::to_time_t(wall_now());
    m->props.title = m->title.data();
    m->props.subject = m->subject.data();
    m->props.author = m->author.data();
    check(workbook_set_properties(raw(), &m->props), "propriedades");
}

std::string Workbook::finish() {
    raw(); // a finished workbook is not finished again
    for (const Impl::PendingFilter &p : m->pending_filters) {
        // A table without a total row: its data rows end at the sheet's last written row.
        const int last = std::max(p.header_row, static_cast<int>(p.ws->dim_rowmax) + 1);
        Sheet sheet(this, p.ws);
        if (!sheet.autofilter(p.header_row, 1, last, p.columns))
            throw WorkbookError("Filtro da tabela fora dos limites da aba");
    }
    m->pending_filters.clear();
    // The sizes must be applied while the worksheets are still open, so this comes before the file
    // is finished.
    for (auto &[ws, ajuste] : m->ajustes)
        ajuste.concluir();
    return m->file.finish();
}

// ---- Sheet ---------------------------------------------------------------------------------

AjusteAba &Sheet::ajuste() {
    // Creates the sheet's record on first use and finds it again afterwards; only a new one needs
    // its worksheet and mode filled in.
    auto [it, novo] = m_book->m->ajustes.try_emplace(m_ws);
    if (novo) {
        it->second.ws = m_ws;
        it->second.constant_memory = m_book->m->constant_memory;
    }
    return it->second;
}

// Falls back to default measurements for a null format or one that `Workbook::format` did not
// make. The result is a reference into the book's cache or to a static value, so callers may keep
// it across a write.
const Medida &Sheet::medida(const lxw_format *f) const {
    static const Medida padrao{};
    if (!f)
        return padrao;
    auto it = m_book->m->medidas.find(f);
    return it == m_book->m->medidas.end() ? padrao : it->second;
}

void Sheet::write(int row, int col, const std::string &text, lxw_format *f) {
    write(row, col, text.c_str(), f);
}

void Sheet::write(int row, int col, const char *text, lxw_format *f) {
    // A null or empty text becomes a formatted blank, or nothing at all without a format.
    if (!text || !*text) {
        if (f)
            blank(row, col, f);
        return;
    }
    AjusteAba &a = ajuste();
    a.antes(row);
    const Medida *m = &medida(f);
    double px = -1;
    if (!m->quebra) {
        px = largura_px(text, m->fonte);
        // A text wider than the widest column we grow to wraps inside its column instead.
        if (px > px_coluna(std::max(LARGURA_MAXIMA, a.largura_atual(col)))) {
            // Copies the style and switches on wrap alone, so fill, font and number format carry
            // over. A style without alignment gets left and bottom, the usual place of text in a
            // spreadsheet. The variant goes through the cache, so many long texts share one
            // format.
            Style st = m->style;
            Alignment al = st.align.value_or(_al(HAlign::esquerda, VAlign::base));
            al.wrap = true;
            st.align = al;
            f = format(st);
            m = &medida(f);
        }
    }
    // `R` and `C` reject numbers below 1 here, before `celula` uses the column as an index.
    check(worksheet_write_string(m_ws, R(row), C(col), text, f), "texto");
    // When the text was switched to wrap, `m` now says so and `celula` queues it for the row; `px`
    // then goes unused.
    a.celula(row, col, col, text, *m, false, px);
}

void Sheet::write(int row, int col, double value, lxw_format *f) {
    AjusteAba &a = ajuste();
    a.antes(row);
    check(worksheet_write_number(m_ws, R(row), C(col), value, f), "numero");
    const Medida &m = medida(f);
    // Measures the text as the number format shows it, not the bare value: a money format adds a
    // prefix and separators that take up width.
    a.celula(row, col, col, texto_exibido(value, m.style.num_format), m, true);
}

void Sheet::write(int row, int col, std::int64_t value, lxw_format *f) {
    AjusteAba &a = ajuste();
    a.antes(row);
    // Spreadsheet numbers are doubles, so whole numbers are exact up to 2^53; the measuring below
    // works from the integer itself.
    check(worksheet_write_number(m_ws, R(row), C(col), static_cast<double>(value), f), "numero");
    const Medida &m = medida(f);
    a.celula(row, col, col, texto_exibido(value, m.style.num_format), m, true);
}

void Sheet::write(int row, int col, const Cell &value, lxw_format *f) {
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                if (f)
                    blank(row, col, f);
            } else {
                // Text, double and integer each have an exact overload, so this does not come back
                // to the `Cell` one.
                write(row, col, v, f);
            }
        },
        value);
}

void Sheet::blank(int row, int col, lxw_format *f) {
    // A blank needs no space, but it is still a write that can flush the rows above, so they are
    // settled first.
    ajuste().antes(row);
    check(worksheet_write_blank(m_ws, R(row), C(col), f), "celula");
}

void Sheet::merge(int row, int first_col, int last_col, const std::string &text, lxw_format *f) {
    // The library refuses to merge a single cell, so a span of one column or less is written
    // plainly, with the width and wrap handling of `write`.
    if (last_col <= first_col) {
        write(row, first_col, text, f);
        return;
    }
    AjusteAba &a = ajuste();
    a.antes(row);
    check(worksheet_merge_range(m_ws, R(row), C(first_col), R(row), C(last_col), text.c_str(), f),
          "mesclagem");
    a.celula(row, first_col, last_col, text, medida(f), false);
}

void Sheet::height(int row, double points) {
    AjusteAba &a = ajuste();
    a.antes(row);
    check(worksheet_set_row(m_ws, R(row), points, nullptr), "altura");
    // Remembered as the floor for `assentar`, which may raise the row later but does not lower it.
    a.pendentes[row].altura = points;
}

void Sheet::width(int col, double chars) {
    // Recorded as well as set, because measuring and `concluir` need to know the builder's width.
    ajuste().definir(col, chars);
    check(worksheet_set_column(m_ws, C(col), C(col), chars, nullptr), "largura");
}

void Sheet::freeze(int row, int col) { worksheet_freeze_panes(m_ws, R(row), C(col)); }

bool Sheet::autofilter(int first_row, int first_col, int last_row, int last_col) noexcept {
    return worksheet_autofilter(m_ws, R(first_row), C(first_col), R(last_row), C(last_col)) ==
           LXW_NO_ERROR;
}

void Sheet::print_landscape_one_page_wide(int last_title_row) {
    worksheet_set_landscape(m_ws);
    worksheet_fit_to_pages(m_ws, 1, 0);
    // The library takes the first and last row counted from 0, so this covers row 1 down to
    // `last_title_row`.
    check(worksheet_repeat_rows(m_ws, 0, R(last_title_row)), "linhas repetidas na impressao");
}

void Sheet::hide_gridlines() { worksheet_gridlines(m_ws, LXW_HIDE_ALL_GRIDLINES); }

lxw_format *Sheet::format(const Style &style) { return m_book->format(style); }

// ---- Kit helpers ---------------------------------------------------------------------------

void W(Sheet &sheet, const std::vector<double> &widths) {
    int col = 1;
    for (double w : widths)
        sheet.width(col++, w);
}

// Serves both header rows and total rows; the latter pass `money_cols`, numbered from 1. Since the
// cells wrap, `height` is a minimum and a long header can make the row taller. An empty `Cell` is
// drawn as a filled blank, so the band has no gaps.
void _hdr(Sheet &sheet, int row, const std::vector<Cell> &values, std::string_view cor,
          double height, const std::vector<int> &money_cols) {
    Style st{_fl(cor), _fn(true, COR_BRANCO, 10), _al(HAlign::centro, VAlign::centro, true), {}};
    lxw_format *plain = sheet.format(st);
    st.num_format = MONEY_FORMAT;
    lxw_format *money = sheet.format(st);
    sheet.height(row, height);
    int col = 1;
    for (const Cell &v : values) {
        bool is_money = false;
        for (int m : money_cols)
            is_money = is_money || m == col;
        sheet.write(row, col, v, is_money ? money : plain);
        ++col;
    }
}

void _titulo(Sheet &sheet, const std::string &text, int n, double size) {
    lxw_format *f = sheet.format({_fl(COR_TITULO),
                                  _fn(true, COR_BRANCO, size),
                                  _al(HAlign::centro, VAlign::centro, true),
                                  {}});
    sheet.height(1, 36);
    // Wrapped, so a long title makes row 1 taller than 36 points instead of widening the columns.
    sheet.merge(1, 1, n, text, f);
    sheet.hide_gridlines();
}

int _secao(Sheet &sheet, int row, const std::string &text, int width) {
    lxw_format *f = sheet.format(
        {_fl(COR_SECAO), _fn(true, COR_BRANCO, 11), _al(HAlign::esquerda, VAlign::centro), {}});
    sheet.height(row, 24);
    // Not wrapped: a text longer than the band widens the band's last column.
    sheet.merge(row, 1, width, text, f);
    return row + 1;
}

int _linha_kv(Sheet &sheet, int row, const std::string &label, const Cell &value,
              std::string_view num_format, bool highlight) {
    lxw_format *lf = sheet.format(
        {_fl(COR_KV), _fn(false, COR_ROTULO, 10), _al(HAlign::esquerda, VAlign::centro), {}});
    // The value sits in column 2 and is left-aligned even when it is a number, so it reads next to
    // its label.
    lxw_format *vf = sheet.format(
        {_fl(COR_KV), highlight ? _fn(true, COR_DESTAQUE, 11) : _fn(false, COR_TITULO, 11),
         _al(HAlign::esquerda, VAlign::centro), std::string(num_format)});
    sheet.height(row, 18);
    sheet.write(row, 1, label, lf);
    sheet.write(row, 2, value, vf);
    return row + 1;
}

void _legenda(Sheet &sheet, int row, const std::string &text, int width, bool wrap,
              std::string_view cor, std::string_view cor_fonte) {
    lxw_format *f = sheet.format({_fl(cor),
                                  _fn(false, cor_fonte, 9, true),
                                  _al(HAlign::esquerda, VAlign::centro, wrap),
                                  {}});
    // No height is set for this row: it keeps the default one unless the text needs more.
    sheet.merge(row, 1, width, text, f);
}

void _selar_autoria(Workbook &book) {
    book.set_properties("Morvelta", "Gerado pelo sistema Morvelta", "Quendral");
}

// Goes by the sheet row, not by the position in the data: with a header in row 3, the first data
// row is 4 and gets the band colour.
std::string_view cor_faixa(int row) { return row % 2 == 0 ? COR_FAIXA : COR_BRANCO; }

// ---- Table ---------------------------------------------------------------------------------

Table::Table(Sheet sheet, std::vector<Column> columns, int header_row, std::string_view header_cor,
             double header_height)
    : m_sheet(sheet), m_columns(std::move(columns)), m_header_row(header_row),
      m_header_cor(header_cor) {
    std::vector<double> widths;
    std::vector<Cell> headers;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        // Reads `m_columns`, because the parameter was moved from in the initialiser list.
        widths.push_back(m_columns[i].width);
        headers.emplace_back(m_columns[i].header);
        if (m_columns[i].money)
            m_money_cols.push_back(static_cast<int>(i) + 1);
    }
    // Widths go first, so the wrapped header texts are measured against the columns they will sit
    // in.
    W(m_sheet, widths);
    _hdr(m_sheet, header_row, headers, m_header_cor, header_height);
    // With the header in row 3 the panes split at A4: rows 1 to 3 stay in view and no column is
    // frozen.
    m_sheet.freeze(header_row + 1, 1);
    m_sheet.print_landscape_one_page_wide(header_row);
    // No last row is known yet, so the filter waits for `finish` unless `total` settles it
    // earlier.
    m_sheet.workbook().filter_rows(m_sheet, header_row, std::nullopt,
                                   static_cast<int>(m_columns.size()));
}

void Table::filter_data_rows(int last_data_row) {
    m_sheet.workbook().filter_rows(m_sheet, m_header_row, last_data_row,
                                   static_cast<int>(m_columns.size()));
}

// Finds the formats of a fill by a short linear search and builds them on the first request. The
// text is compared as written, so another letter case makes a second entry that holds the same
// cached formats.
const std::vector<lxw_format *> &Table::row_formats(std::string_view fill) {
    for (const auto &[cor, fmts] : m_rows)
        if (cor == fill)
            return fmts;
    std::vector<lxw_format *> fmts;
    for (const Column &c : m_columns)
        fmts.push_back(m_sheet.format({_fl(fill), std::nullopt, _al(c.align, VAlign::centro),
                                       c.money ? std::string(MONEY_FORMAT) : std::string()}));
    m_rows.emplace_back(std::string(fill), std::move(fmts));
    return m_rows.back().second;
}

lxw_format *Table::cell_format(int col, std::string_view fill, const std::optional<Font> &font) {
    // `at` throws for a column outside the table instead of reading past the end.
    if (!font)
        return row_formats(fill).at(static_cast<std::size_t>(col - 1));
    // Called per row for the few cells with a font of their own: a short list of what was
    // already asked saves building the style key again.
    for (const CellFormat &cf : m_cells)
        if (cf.col == col && cf.fill == fill && cf.font.bold == font->bold &&
            cf.font.italic == font->italic && cf.font.size == font->size &&
            cf.font.cor == font->cor)
            return cf.format;
    const Column &c = m_columns.at(static_cast<std::size_t>(col - 1));
    lxw_format *f = m_sheet.format({_fl(fill), font, _al(c.align, VAlign::centro),
                                    c.money ? std::string(MONEY_FORMAT) : std::string()});
    m_cells.push_back({col, std::string(fill), *font, f});
    return f;
}

RowWriter Table::row(int row, std::string_view fill, double height) {
    // Built directly in the caller's variable, which is why this works although `RowWriter` cannot
    // be copied.
    return RowWriter(*this, row, fill, height);
}

// ---- RowWriter -----------------------------------------------------------------------------

RowWriter::RowWriter(Table &table, int row, std::string_view fill, double height)
    : m_table(table), m_row(row), m_fill(fill), m_formats(table.row_formats(fill)),
      m_exceptions(std::uncaught_exceptions()) {
    // Set before the first cell, while this row is still open in constant-memory mode.
    m_table.sheet().height(row, height);
}

// With five columns `m_col` must end at 6. The count of exceptions in flight is compared with the
// one taken at construction, so a writer made during another unwinding is still judged correctly.
// The check disappears when `NDEBUG` is defined.
RowWriter::~RowWriter() {
    // A short row is a slip in a builder; a throw half-way through one is not.
    assert(std::uncaught_exceptions() > m_exceptions ||
           static_cast<std::size_t>(m_col) == m_formats.size() + 1);
}

lxw_format *RowWriter::next_format(std::string_view fill, const std::optional<Font> &font) {
    // Refused before the column advances and before anything is written.
    if (static_cast<std::size_t>(m_col) > m_formats.size())
        throw WorkbookError("Linha da planilha com mais valores que colunas");
    // Hands out the format and moves to the next column in one step, so every value uses up
    // exactly one column.
    const int col = m_col++;
    // The usual case, a cell in the row's own fill and font, needs no search.
    if (!font && fill == m_fill)
        return m_formats[static_cast<std::size_t>(col - 1)];
    return m_table.cell_format(col, fill, font);
}

RowWriter &RowWriter::blank(int n) {
    for (int k = 0; k < n; ++k) {
        // Read before the call below: `next_format` advances `m_col`, and the order in which
        // arguments are evaluated is not fixed.
        const int col = m_col;
        m_table.sheet().blank(m_row, col, next_format(m_fill, std::nullopt));
    }
    return *this;
}

void Table::total(int row, const std::vector<Cell> &values) {
    // Must come before the total row is written. A total in row 20 ends the filter at row 19,
    // which keeps the total out of sorting and filtering.
    filter_data_rows(row - 1);
    _hdr(m_sheet, row, values, m_header_cor, 22, m_money_cols);
}

// ---- Time and period conventions ---------------------------------------------------------

std::string carimbo_brt(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Cut down to the minute, not rounded: 23:30:59 shows as 23:30. The day is taken after the
    // change to BRT, so date and hour belong to the same local day.
    const auto brt = floor<minutes>(agora_brt(now));
    const auto day = floor<days>(brt);
    const year_month_day ymd{day};
    const hh_mm_ss<minutes> hm{brt - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02ld:%02ld", unsigned(ymd.day()),
                  unsigned(ymd.month()), int(ymd.year()), long(hm.hours().count()),
                  long(hm.minutes().count()));
    return buf;
}

std::string carimbo_brt(const Clock &clock) { return carimbo_brt(clock ? clock() : wall_now()); }

std::string data_periodo(const std::string &ymd) {
    // Parsed and rebuilt rather than rearranged as text, so a malformed date is refused instead of
    // being printed in the wrong order.
    const auto day = parse_iso_day(ymd);
    if (!day)
        throw InvalidArgumentError("Data invalida: '" + ymd + "' (esperado AAAA-MM-DD)");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", unsigned(day->day()), unsigned(day->month()),
                  int(day->year()));
    return buf;
}

} // namespace morvelta::reports
