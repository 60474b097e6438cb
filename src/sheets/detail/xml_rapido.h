#pragma once
// The events of an XML part as the workbook reader sees them, and a small scanner that makes
// them for the common form of the big parts (worksheets, shared strings).
//
// DESIGN.md names expat for streaming reads of large sheets. The worksheet and shared-strings
// parts go through this scanner first because expat costs too much there: on a Search Console
// export of 500,000 page rows (103 MB of sheet XML, 43 MB of shared strings, inflated in 0.48 s),
// expat with no handlers at all took 8.5 times the inflate and the whole read 10.6 times; the
// scanner brings the read near the inflate itself. It understands elements, attributes in either
// quote, the five named entities and character references, CDATA and the XML declaration in
// UTF-8, and checks well-formedness as it goes. Anything else (a DOCTYPE, a comment, a processing
// instruction, another encoding, a CR in text, a byte it cannot vouch for) makes it give up with
// `XmlNaoEntendido`, and the part is read again by expat, whose verdict stands: the scanner never
// decides a value or an error that expat would see differently.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::sheets::detail {

/// One attribute of a start tag: its name as written (with any prefix) and its value with the
/// references replaced.
struct AtributoXml {
    std::string_view nome, valor;
};

/// The local name of an element or attribute ("x:row" is "row"). Names are a few bytes, looked
/// at here rather than by a call to memchr for each event.
inline std::string_view nome_local(std::string_view nome) {
    for (std::size_t i = 0; i < nome.size(); ++i)
        if (nome[i] == ':')
            return nome.substr(i + 1);
    return nome;
}

/// The value of the first attribute whose local name is `nome`, or null.
inline const std::string_view *atributo_xml(std::span<const AtributoXml> atts,
                                            std::string_view nome) {
    for (const AtributoXml &a : atts)
        if (nome_local(a.nome) == nome)
            return &a.valor;
    return nullptr;
}

/// A worksheet cell the scanner read whole: `<c>` with only the attributes r, s and t, holding
/// nothing, a value (`<v>`) or an inline string of one text (`<is><t>`), after at most a formula
/// (`<f>`) without attributes; every text plain (no reference, CDATA, CR or control character).
struct CelulaXml {
    std::optional<std::string_view> r, t;
    std::optional<std::string_view> valor; // the value's or the inline string's text
};

/// What a reader of a part does with its events. Names are local names. A reader that wants no
/// more events sets `parado`; nothing reaches it after that.
///
/// A reader may take the commonest shapes of a big part in one call instead of their events,
/// while its state makes both the same: `celulas` asks for cells (`CelulaXml`), `textos` for
/// shared strings `<si><t>plain text</t></si>`. Anything else still comes as events.
class EventosXml {
  public:
    virtual ~EventosXml() = default;
    virtual void inicio(std::string_view nome, std::span<const AtributoXml> atts) = 0;
    virtual void fim(std::string_view nome) = 0;
    virtual void texto(std::string_view pedaco) = 0;
    virtual void celula(const CelulaXml &) {}
    virtual void texto_compartilhado(std::string_view) {}
    bool parado = false;
    bool celulas = false, textos = false;
};

/// The scanner met something it does not read: the part goes to expat instead.
struct XmlNaoEntendido {};

/// Reads one part handed over in blocks: `bloco` gives room for `n` more bytes, `processar`
/// scans the `n` bytes written there (and what an earlier block left unfinished). Events go to
/// `eventos` as each construct completes, as expat sends them. Throws `XmlNaoEntendido`.
class EscanerXml {
  public:
    explicit EscanerXml(EventosXml &eventos) : m_ev(eventos) {}

    char *bloco(std::size_t n);
    /// False once the reader has stopped; `final` says no block follows.
    bool processar(std::size_t n, bool final);

  private:
    enum class Passo { Feito, Incompleto, Outro }; // Outro: not the shape looked for

    std::size_t escanear(const char *b, const char *e, bool final);
    Passo marcacao(const char *&p, const char *e);
    Passo abertura(const char *&p, const char *e);
    Passo fechamento(const char *&p, const char *e);
    Passo declaracao(const char *&p, const char *e);
    Passo cdata(const char *&p, const char *e);
    Passo celula(const char *&p, const char *e);
    Passo texto_compartilhado(const char *&p, const char *e);
    void texto(const char *b, const char *e, bool cdata);
    void enviar_texto(std::string_view s);
    std::string_view valor(const char *b, const char *e, std::size_t &i);

    EventosXml &m_ev;
    std::unique_ptr<char[]> m_buf;
    std::size_t m_cap = 0, m_ini = 0, m_fim = 0;
    bool m_comeco = true, m_raiz_vista = false;
    std::string m_pilha;                // open element names, one after the other
    std::vector<std::size_t> m_inicios; // start of each in m_pilha
    std::vector<AtributoXml> m_atts;
    std::deque<std::string> m_valores; // attribute values whose references were replaced
    std::string m_ref;                 // a replaced reference
};

} // namespace morvelta::sheets::detail
