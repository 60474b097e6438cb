#include "sheets/detail/xlsx_reader.h"

#include "sheets/detail/inflador.h"
#include "sheets/detail/xml_rapido.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <expat.h>
#include <memory>
#include <optional>
#include <vector>
#include <zip.h>

namespace morvelta::sheets::detail {

namespace {

thread_local std::uint64_t g_inflados = 0;

std::string erro_nao_xlsx(const std::string &nome) {
    return "Nao foi possivel ler o arquivo \"" + nome +
           "\": ele nao e uma planilha .xlsx valida (envie o arquivo exportado em .xlsx ou "
           ".csv)";
}

std::string erro_limite(const std::string &nome) {
    return "Nao foi possivel ler o arquivo \"" + nome +
           "\": o conteudo descompactado passa do limite de seguranca (arquivo corrompido ou "
           "grande demais)";
}

// The local name of an element or attribute ("x:row" is "row").
const char *local(const char *nome) {
    const char *dois_pontos = std::strchr(nome, ':');
    return dois_pontos ? dois_pontos + 1 : nome;
}

bool igual(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

const char *atributo(const char **atts, const char *nome) {
    for (; *atts; atts += 2)
        if (igual(local(atts[0]), nome))
            return atts[1];
    return nullptr;
}

// Text of OOXML strings escapes some characters as _xHHHH_ (a line break as _x000A_): `s` is
// appended to `out` with those replaced.
void anexar_desescapado(std::string &out, std::string_view s) {
    if (s.find("_x") == std::string_view::npos) {
        out.append(s);
        return;
    }
    out.reserve(out.size() + s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_') {
            unsigned v = 0;
            const auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
            if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
                if (v < 0x80) {
                    out += static_cast<char>(v);
                } else if (v < 0x800) {
                    out += static_cast<char>(0xC0 | (v >> 6));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (v >> 12));
                    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                }
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
}

struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
struct ParserFree {
    void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// A handler's failure is kept here and thrown once expat has returned: exceptions never
// cross expat's C frames.
struct EstadoXml {
    XML_Parser parser = nullptr;
    bool parado = false;
    std::exception_ptr erro;

    void parar() {
        parado = true;
        XML_StopParser(parser, XML_FALSE);
    }
    template <class F> void proteger(F &&f) {
        if (parado)
            return;
        try {
            f();
        } catch (...) {
            erro = std::current_exception();
            parar();
        }
    }
};

// Where the bytes of a part go as they are inflated: room for the next block, then the block.
class Destino {
  public:
    virtual ~Destino() = default;
    virtual char *bloco(std::size_t n) = 0;
    /// False once the reader wants no more.
    virtual bool processar(std::size_t n, bool final) = 0;
};

class DestinoExpat : public Destino {
  public:
    DestinoExpat(EstadoXml &estado, const std::string &nome) : m_estado(estado), m_nome(nome) {}
    char *bloco(std::size_t n) override {
        void *buf = XML_GetBuffer(m_estado.parser, static_cast<int>(n));
        if (!buf)
            throw std::bad_alloc();
        return static_cast<char *>(buf);
    }
    bool processar(std::size_t n, bool final) override {
        const XML_Status s =
            XML_ParseBuffer(m_estado.parser, static_cast<int>(n), final ? XML_TRUE : XML_FALSE);
        if (m_estado.erro)
            std::rethrow_exception(m_estado.erro);
        if (m_estado.parado)
            return false;
        if (s != XML_STATUS_OK)
            throw LeituraError(erro_nao_xlsx(m_nome));
        return true;
    }

  private:
    EstadoXml &m_estado;
    const std::string &m_nome;
};

class DestinoEscaner : public Destino {
  public:
    explicit DestinoEscaner(EventosXml &eventos) : m_escaner(eventos) {}
    char *bloco(std::size_t n) override { return m_escaner.bloco(n); }
    bool processar(std::size_t n, bool final) override { return m_escaner.processar(n, final); }

  private:
    EscanerXml m_escaner;
};

class Pacote {
  public:
    Pacote(std::string_view bytes, const std::string &nome, const LimitesZip &limites)
        : m_nome(nome), m_limites(limites) {
        zip_error_t erro;
        zip_error_init(&erro);
        zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &erro);
        if (!src) {
            zip_error_fini(&erro);
            throw LeituraError(erro_nao_xlsx(m_nome));
        }
        zip_t *z = zip_open_from_source(src, ZIP_RDONLY, &erro);
        zip_error_fini(&erro);
        if (!z) {
            zip_source_free(src);
            throw LeituraError(erro_nao_xlsx(m_nome));
        }
        m_zip.reset(z);
    }

    const std::string &nome() const { return m_nome; }

    bool existe(const std::string &caminho) const {
        return zip_name_locate(m_zip.get(), caminho.c_str(), ZIP_FL_NOCASE) >= 0;
    }

    /// The inflated size the directory states for the entry `caminho` when the limits take
    /// it, else 0.
    std::uint64_t tamanho_aceito(const std::string &caminho) const {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(m_zip.get(), caminho.c_str(), ZIP_FL_NOCASE, &st) != 0 ||
            (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
                (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE))
            return 0;
        return razao_excedida(st.size, st.comp_size) || total_excedido(st.size) ? 0 : st.size;
    }

    /// The inflated totals, to read a part again as if it had not been read.
    struct Marca {
        std::uint64_t total, inflados;
    };
    Marca marca() const { return {m_total, g_inflados}; }
    void voltar(const Marca &m) {
        m_total = m.total;
        g_inflados = m.inflados;
    }

    /// Inflates the entry `caminho` into `destino` until its end or until the reader stops.
    /// False when the entry does not exist.
    bool ler_xml(const std::string &caminho, Destino &destino) {
        const zip_int64_t idx = zip_name_locate(m_zip.get(), caminho.c_str(), ZIP_FL_NOCASE);
        if (idx < 0)
            return false;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip.get(), static_cast<zip_uint64_t>(idx), 0, &st) != 0)
            throw LeituraError(erro_nao_xlsx(m_nome));
        const std::uint64_t comprimido = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        // The sizes the directory announces are refused up front; what is inflated is counted
        // too, as the directory may lie.
        if (st.valid & ZIP_STAT_SIZE) {
            verificar_razao(st.size, comprimido);
            verificar_total(st.size);
        }
        constexpr zip_uint64_t DEFLATE =
            ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        const bool deflate = (st.valid & DEFLATE) == DEFLATE && st.comp_method == ZIP_CM_DEFLATE &&
                             st.encryption_method == ZIP_EM_NONE;
        std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(
            m_zip.get(), static_cast<zip_uint64_t>(idx), deflate ? ZIP_FL_COMPRESSED : 0));
        if (!f)
            throw LeituraError(erro_nao_xlsx(m_nome));
        if (deflate) {
            inflar(f.get(), st, comprimido, destino);
            return true;
        }
        std::uint64_t inflados = 0;
        for (;;) {
            char *buf = destino.bloco(BLOCO);
            const zip_int64_t n = zip_fread(f.get(), buf, BLOCO);
            if (n < 0)
                throw LeituraError(erro_nao_xlsx(m_nome));
            contar(static_cast<std::uint64_t>(n), inflados, comprimido);
            if (!destino.processar(static_cast<std::size_t>(n), n == 0) || n == 0)
                return true;
        }
    }

    /// `ler_xml` straight into expat.
    bool ler_xml(const std::string &caminho, EstadoXml &estado) {
        DestinoExpat destino(estado, m_nome);
        return ler_xml(caminho, destino);
    }

  private:
    static constexpr std::size_t BLOCO = InfladorDeEntrada::BLOCO;

    // `novos` more bytes of an entry of `comprimido` bytes that has inflated `inflados`.
    void contar(std::uint64_t novos, std::uint64_t &inflados, std::uint64_t comprimido) {
        verificar_total(novos);
        m_total += novos;
        g_inflados += novos;
        inflados += novos;
        verificar_razao(inflados, comprimido);
    }

    // A deflated entry inflated by zlib itself from its raw data (see `InfladorDeEntrada`),
    // with the CRC computed once, by libdeflate (with the processor's carry-less multiply it
    // costs a tenth of zlib's). The CRC is checked at the end, as libzip checks it, once the
    // reader has taken the last block: a reader that stops earlier sees no error. The size is
    // checked more strictly than libzip does: the stream must end at the size the directory
    // states, and is never inflated past it.
    void inflar(zip_file_t *f, const zip_stat_t &st, std::uint64_t comprimido, Destino &destino) {
        InfladorDeEntrada z(f, st.size);
        // what was inflated ahead of a reader that stopped counts as inflated too
        struct Adiantados {
            InfladorDeEntrada &z;
            ~Adiantados() { g_inflados += z.adiantados(); }
        } adiantados{z};
        std::uint64_t inflados = 0;
        for (;;) {
            const std::optional<std::string_view> bloco = z.proximo();
            if (!bloco)
                throw LeituraError(erro_nao_xlsx(m_nome));
            if (bloco->empty())
                break;
            std::memcpy(destino.bloco(bloco->size()), bloco->data(), bloco->size());
            contar(bloco->size(), inflados, comprimido);
            if (inflados > st.size)
                throw LeituraError(erro_nao_xlsx(m_nome));
            if (!destino.processar(bloco->size(), false))
                return;
        }
        if (inflados != st.size || z.crc() != st.crc)
            throw LeituraError(erro_nao_xlsx(m_nome));
        destino.processar(0, true);
    }

    // An entry of `comprimido` bytes that has inflated (or announces) `entrada` bytes.
    bool razao_excedida(std::uint64_t entrada, std::uint64_t comprimido) const {
        return entrada > m_limites.folga_entrada && entrada / m_limites.max_razao > comprimido;
    }
    bool total_excedido(std::uint64_t mais) const {
        return mais > m_limites.max_total || m_total > m_limites.max_total - mais;
    }
    void verificar_razao(std::uint64_t entrada, std::uint64_t comprimido) const {
        if (razao_excedida(entrada, comprimido))
            throw LeituraError(erro_limite(m_nome));
    }
    void verificar_total(std::uint64_t mais) const {
        if (total_excedido(mais))
            throw LeituraError(erro_limite(m_nome));
    }

    std::string m_nome;
    LimitesZip m_limites;
    std::unique_ptr<zip_t, ZipCloser> m_zip;
    std::uint64_t m_total = 0;
};

Parser novo_parser(EstadoXml &estado, void *dados) {
    Parser p(XML_ParserCreate(nullptr));
    if (!p)
        throw std::bad_alloc();
    estado.parser = p.get();
    XML_SetUserData(p.get(), dados);
    return p;
}

// ---- Package relationships and the workbook's sheet list ------------------------------------

struct Relacao {
    std::string id, tipo, alvo;
};

bool termina_com(std::string_view s, std::string_view fim) { return s.ends_with(fim); }

// The part a relationship target points to, from the folder of the part that holds it.
std::string resolver(const std::string &pasta, const std::string &alvo) {
    std::vector<std::string> pecas;
    std::string caminho = alvo.starts_with('/') ? alvo.substr(1) : pasta + alvo;
    std::size_t i = 0;
    while (i <= caminho.size()) {
        auto fim = caminho.find('/', i);
        if (fim == std::string::npos)
            fim = caminho.size();
        const std::string peca = caminho.substr(i, fim - i);
        if (peca == "..") {
            if (!pecas.empty())
                pecas.pop_back();
        } else if (!peca.empty() && peca != ".") {
            pecas.push_back(peca);
        }
        i = fim + 1;
    }
    std::string out;
    for (const auto &p : pecas)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string pasta_de(const std::string &parte) {
    const auto barra = parte.rfind('/');
    return barra == std::string::npos ? std::string() : parte.substr(0, barra + 1);
}

std::vector<Relacao> ler_relacoes(Pacote &pacote, const std::string &caminho) {
    struct Dados {
        EstadoXml estado;
        std::vector<Relacao> relacoes;
    } d;
    Parser p = novo_parser(d.estado, &d);
    XML_SetStartElementHandler(p.get(), [](void *u, const XML_Char *nome, const XML_Char **atts) {
        auto &d = *static_cast<Dados *>(u);
        d.estado.proteger([&] {
            if (!igual(local(nome), "Relationship"))
                return;
            const char *modo = atributo(atts, "TargetMode");
            if (modo && igual(modo, "External"))
                return;
            const char *id = atributo(atts, "Id");
            const char *tipo = atributo(atts, "Type");
            const char *alvo = atributo(atts, "Target");
            if (id && alvo)
                d.relacoes.push_back({id, tipo ? tipo : "", alvo});
        });
    });
    pacote.ler_xml(caminho, d.estado);
    return d.relacoes;
}

struct Livro {
    std::vector<std::string> planilhas; // the worksheet parts in workbook order
    std::string textos;                 // the shared strings part, or empty
};

Livro ler_livro(Pacote &pacote) {
    std::string parte_livro;
    for (const Relacao &r : ler_relacoes(pacote, "_rels/.rels"))
        if (termina_com(r.tipo, "/officeDocument"))
            parte_livro = resolver("", r.alvo);
    if (parte_livro.empty())
        parte_livro = "xl/workbook.xml";
    if (!pacote.existe(parte_livro))
        throw LeituraError(erro_nao_xlsx(pacote.nome()));

    const std::string pasta = pasta_de(parte_livro);
    const std::vector<Relacao> rels =
        ler_relacoes(pacote, pasta + "_rels/" + parte_livro.substr(pasta.size()) + ".rels");

    struct Dados {
        EstadoXml estado;
        std::vector<std::string> ids;
    } d;
    Parser p = novo_parser(d.estado, &d);
    XML_SetStartElementHandler(p.get(), [](void *u, const XML_Char *nome, const XML_Char **atts) {
        auto &d = *static_cast<Dados *>(u);
        d.estado.proteger([&] {
            if (!igual(local(nome), "sheet"))
                return;
            const char *id = atributo(atts, "id"); // r:id
            if (id)
                d.ids.emplace_back(id);
        });
    });
    pacote.ler_xml(parte_livro, d.estado);

    Livro livro;
    for (const std::string &id : d.ids)
        for (const Relacao &r : rels)
            if (r.id == id && termina_com(r.tipo, "/worksheet"))
                livro.planilhas.push_back(resolver(pasta, r.alvo));
    for (const Relacao &r : rels)
        if (termina_com(r.tipo, "/sharedStrings"))
            livro.textos = resolver(pasta, r.alvo);
    return livro;
}

// ---- The big parts: the scanner, or expat when it gives up ---------------------------------

thread_local bool g_so_expat = false;
thread_local EstatisticaXlsx g_estatistica;

// Hands expat's events of the part to `eventos`.
void ler_com_expat(Pacote &pacote, const std::string &parte, EventosXml &eventos) {
    struct Dados {
        EstadoXml estado;
        EventosXml &eventos;
        std::vector<AtributoXml> atts;
        void depois() {
            if (eventos.parado)
                estado.parar();
        }
    } d{{}, eventos, {}};
    Parser p = novo_parser(d.estado, &d);
    XML_SetElementHandler(
        p.get(),
        [](void *u, const XML_Char *nome, const XML_Char **atts) {
            auto &d = *static_cast<Dados *>(u);
            d.estado.proteger([&] {
                d.atts.clear();
                for (; *atts; atts += 2)
                    d.atts.push_back({atts[0], atts[1]});
                d.eventos.inicio(nome_local(nome), d.atts);
                d.depois();
            });
        },
        [](void *u, const XML_Char *nome) {
            auto &d = *static_cast<Dados *>(u);
            d.estado.proteger([&] {
                d.eventos.fim(nome_local(nome));
                d.depois();
            });
        });
    XML_SetCharacterDataHandler(p.get(), [](void *u, const XML_Char *s, int len) {
        auto &d = *static_cast<Dados *>(u);
        d.estado.proteger([&] {
            d.eventos.texto({s, static_cast<std::size_t>(len)});
            d.depois();
        });
    });
    pacote.ler_xml(parte, d.estado);
}

// Reads the part with the scanner; false when it gave up (the totals are as before the part).
bool ler_com_escaner(Pacote &pacote, const std::string &parte, EventosXml &eventos) {
    if (g_so_expat)
        return false;
    const Pacote::Marca marca = pacote.marca();
    try {
        DestinoEscaner destino(eventos);
        pacote.ler_xml(parte, destino);
        ++g_estatistica.pelo_escaner;
        return true;
    } catch (const XmlNaoEntendido &) {
        pacote.voltar(marca);
        ++g_estatistica.devolvidas_ao_expat;
        return false;
    }
}

// ---- Shared strings -------------------------------------------------------------------------

// Every shared string in one buffer, so half a million page addresses cost their bytes.
struct TextosCompartilhados {
    std::string dados;
    std::vector<std::size_t> inicios{0}; // start of each string; one more at the end

    std::string_view operator[](std::size_t i) const {
        return std::string_view(dados).substr(inicios[i], inicios[i + 1] - inicios[i]);
    }
    std::size_t size() const { return inicios.size() - 1; }
};

class LeitorDeTextos : public EventosXml {
  public:
    TextosCompartilhados t;

    /// `tamanho`: the size the part states, room enough for its texts.
    explicit LeitorDeTextos(std::uint64_t tamanho) {
        textos = true;
        t.dados.reserve(tamanho);
    }

    void inicio(std::string_view n, std::span<const AtributoXml>) override {
        if (n == "si") {
            m_em_si = true;
            m_atual.clear();
        } else if (n == "t") {
            ++m_em_t;
        } else if (n == "rPh") {
            ++m_em_rph;
        }
        atualizar();
    }
    void fim(std::string_view n) override {
        if (n == "si") {
            texto_compartilhado(m_atual);
            m_em_si = false;
        } else if (n == "t") {
            --m_em_t;
        } else if (n == "rPh") {
            --m_em_rph;
        }
        atualizar();
    }
    void texto(std::string_view s) override {
        if (m_em_si && m_em_t > 0 && m_em_rph == 0)
            m_atual.append(s);
    }
    void texto_compartilhado(std::string_view s) override {
        anexar_desescapado(t.dados, s);
        limitar_texto(t.dados, t.inicios.back());
        t.inicios.push_back(t.dados.size());
    }

  private:
    // A whole <si> taken at once reads as its events would while no element is open.
    void atualizar() { textos = !m_em_si && m_em_t == 0 && m_em_rph == 0; }

    std::string m_atual;
    int m_em_t = 0, m_em_rph = 0;
    bool m_em_si = false;
};

TextosCompartilhados ler_textos(Pacote &pacote, const std::string &parte) {
    if (parte.empty())
        return {};
    const std::uint64_t tamanho = pacote.tamanho_aceito(parte);
    // Room for the part is made up front; texts cut to what a cell keeps may need far less.
    auto ajustado = [](TextosCompartilhados &t) {
        if (t.dados.size() < t.dados.capacity() / 2)
            t.dados.shrink_to_fit();
        return std::move(t);
    };
    LeitorDeTextos rapido(tamanho);
    if (ler_com_escaner(pacote, parte, rapido))
        return ajustado(rapido.t);
    LeitorDeTextos lento(tamanho);
    ler_com_expat(pacote, parte, lento);
    return ajustado(lento.t);
}

// ---- Worksheets -----------------------------------------------------------------------------

// The 0-based column of a cell reference ("C7" is 2), or -1 when it has no letters.
long coluna_da_referencia(std::string_view ref) {
    long col = 0;
    int letras = 0;
    for (char c : ref) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            break;
        col = col * 26 + (c - 'A' + 1);
        if (++letras > 3)
            return XLSX_MAX_COLUNAS; // past the format's last column
    }
    return letras == 0 ? -1 : col - 1;
}

// The rows of a worksheet, handed to the visitor as each ends. `pular` rows were handed over
// already by a reading the scanner gave up on: they are read again but not handed twice.
class LeitorDePlanilha : public EventosXml {
  public:
    LeitorDePlanilha(const TextosCompartilhados &textos, VisitanteDeTabelas &visitante,
                     const std::string &nome, std::size_t pular)
        : m_textos(textos), m_visitante(visitante), m_nome(nome), m_pular(pular) {
        celulas = true;
    }

    Seguir resultado() const { return m_resultado; }
    std::size_t entregues() const { return m_entregues; }

    void inicio(std::string_view n, std::span<const AtributoXml> atts) override {
        if (n == "row") {
            abrir_linha(atributo_xml(atts, "r"));
        } else if (n == "c") {
            abrir_celula(atributo_xml(atts, "r"), atributo_xml(atts, "t"));
            m_tem_valor = false;
            m_valor.clear();
            ++m_em_c;
        } else if (n == "v") {
            m_coletar = true;
            m_tem_valor = true;
            m_valor.clear();
        } else if (n == "t") {
            if (m_em_is) {
                m_coletar = true;
                m_tem_valor = true;
            }
        } else if (n == "is") {
            m_em_is = true;
            m_valor.clear();
        } else if (n == "rPh") {
            ++m_rph;
        } else if (n == "dimension") {
            prever_linhas(atributo_xml(atts, "ref"));
        }
        atualizar();
    }

    void fim(std::string_view n) override {
        if (n == "row") {
            entregar();
        } else if (n == "v" || n == "t") {
            m_coletar = false;
        } else if (n == "is") {
            m_em_is = false;
        } else if (n == "rPh") {
            --m_rph;
        } else if (n == "c") {
            --m_em_c;
            if (m_tem_valor)
                colocar_celula(m_valor);
        }
        atualizar();
    }

    void celula(const CelulaXml &c) override {
        abrir_celula(c.r ? &*c.r : nullptr, c.t ? &*c.t : nullptr);
        if (c.valor)
            colocar_celula(*c.valor);
    }

    void texto(std::string_view s) override {
        if (m_coletar && m_rph == 0)
            m_valor.append(s);
    }

  private:
    enum class TipoCelula { Numero, Compartilhado, Texto, Inline, Booleano, Erro };

    // A whole cell taken at once reads as its events would while no cell, value or inline
    // string is open.
    void atualizar() { celulas = m_em_c == 0 && !m_coletar && !m_em_is && m_rph == 0; }

    void abrir_celula(const std::string_view *ref, const std::string_view *tipo) {
        const long col = ref ? coluna_da_referencia(*ref) : -1;
        m_coluna = col >= 0 ? col : m_proxima_coluna;
        if (m_coluna >= static_cast<long>(XLSX_MAX_COLUNAS))
            throw LeituraError(erro_nao_xlsx(m_nome));
        m_proxima_coluna = m_coluna + 1;
        m_tipo = tipo_da_celula(tipo);
    }

    void abrir_linha(const std::string_view *r) {
        std::uint32_t numero = m_linha_atual + 1;
        if (r) {
            std::uint32_t v = 0;
            const auto res = std::from_chars(r->data(), r->data() + r->size(), v);
            if (res.ec == std::errc() && v > m_linha_atual)
                numero = v;
        }
        if (numero > XLSX_MAX_LINHAS)
            throw LeituraError(erro_nao_xlsx(m_nome));
        // rows the sheet leaves out are empty rows
        while (m_linha_atual + 1 < numero) {
            ++m_linha_atual;
            m_usadas = 0;
            if (!entregar())
                return;
        }
        m_linha_atual = numero;
        m_usadas = 0;
        m_proxima_coluna = 0;
    }

    // The last row of a dimension such as "A1:E500001", passed on as a hint.
    void prever_linhas(const std::string_view *ref) {
        if (!ref)
            return;
        std::string_view fim = ref->substr(ref->find(':') + 1); // the whole ref without ":"
        while (!fim.empty() && fim.front() >= 'A' && fim.front() <= 'Z')
            fim.remove_prefix(1);
        std::uint32_t linhas = 0;
        const auto r = std::from_chars(fim.data(), fim.data() + fim.size(), linhas);
        if (r.ec == std::errc() && r.ptr == fim.data() + fim.size() && linhas <= XLSX_MAX_LINHAS)
            m_visitante.linhas_previstas(linhas);
    }

    static TipoCelula tipo_da_celula(const std::string_view *t) {
        if (!t || *t == "n")
            return TipoCelula::Numero;
        if (*t == "s")
            return TipoCelula::Compartilhado;
        if (*t == "inlineStr")
            return TipoCelula::Inline;
        if (*t == "b")
            return TipoCelula::Booleano;
        if (*t == "e")
            return TipoCelula::Erro;
        return TipoCelula::Texto; // "str" (a formula's text) and "d" (a date as ISO text)
    }

    // A value of at most 15 digits, with or without a decimal point, read without from_chars
    // and to the same double (most numbers of an export): its digits and the power of ten are
    // exact in a double, so one division rounds as a full reading does.
    static bool decimal_curto(std::string_view s, double &v) {
        static constexpr double POTENCIAS[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        std::uint64_t n = 0;
        int digitos = 0, casas = -1; // casas: digits after the point, -1 without one
        for (const char c : s) {
            if (c == '.' && casas < 0) {
                casas = 0;
                continue;
            }
            if (c < '0' || c > '9' || ++digitos > 15)
                return false;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            if (casas >= 0)
                ++casas;
        }
        if (digitos == 0 || casas == 0)
            return false; // "", "." and "5." go the long way
        v = casas > 0 ? static_cast<double>(n) / POTENCIAS[casas] : static_cast<double>(n);
        return true;
    }

    static void limpar(Celula &c) {
        c.tipo = Celula::Tipo::Texto;
        c.numero = 0;
        c.texto.clear();
    }

    // The cells of the row are kept from row to row (only the first `m_usadas` are the row's),
    // so their texts keep their room and a row costs no allocation. A cell without a value
    // (only a style, or a formula without a saved value) is empty and never placed.
    void colocar_celula(std::string_view valor) {
        const auto col = static_cast<std::size_t>(m_coluna);
        if (m_usadas <= col) {
            if (m_linha.size() <= col)
                m_linha.resize(col + 1);
            for (std::size_t k = m_usadas; k <= col; ++k)
                limpar(m_linha[k]);
            m_usadas = col + 1;
        }
        Celula &c = m_linha[col];
        if (!c.vazia())
            limpar(c); // the same reference twice: the last one holds
        switch (m_tipo) {
        case TipoCelula::Numero: {
            if (decimal_curto(valor, c.numero)) {
                c.tipo = Celula::Tipo::Numero;
                break;
            }
            double v = 0;
            const char *b = valor.data();
            const char *e = b + valor.size();
            const auto r = std::from_chars(b, e, v);
            if (r.ec == std::errc() && r.ptr == e) {
                c.tipo = Celula::Tipo::Numero;
                c.numero = v;
            } else {
                c.texto = valor;
                limitar_texto(c.texto);
            }
            break;
        }
        case TipoCelula::Compartilhado: {
            std::size_t i = 0;
            const auto r = std::from_chars(valor.data(), valor.data() + valor.size(), i);
            if (r.ec == std::errc() && i < m_textos.size())
                c.texto = m_textos[i];
            break;
        }
        case TipoCelula::Booleano:
            c.tipo = Celula::Tipo::Booleano;
            c.numero = (valor == "1" || valor == "true") ? 1 : 0;
            break;
        case TipoCelula::Inline:
            anexar_desescapado(c.texto, valor);
            limitar_texto(c.texto);
            break;
        case TipoCelula::Texto:
        case TipoCelula::Erro:
            c.texto = valor;
            limitar_texto(c.texto);
            break;
        }
    }

    bool entregar() {
        if (m_linha.size() > m_usadas)
            m_linha.resize(m_usadas);
        if (m_pular > 0) {
            --m_pular;
            return true;
        }
        ++m_entregues;
        const Seguir s = m_visitante.linha(m_linha);
        if (s == Seguir::Continuar)
            return true;
        m_resultado = s;
        parado = true;
        return false;
    }

    const TextosCompartilhados &m_textos;
    VisitanteDeTabelas &m_visitante;
    const std::string &m_nome;
    std::size_t m_pular, m_entregues = 0;
    Seguir m_resultado = Seguir::Continuar;

    Linha m_linha;
    std::size_t m_usadas = 0; // the cells of m_linha that belong to the row
    std::uint32_t m_linha_atual = 0;
    long m_coluna = 0, m_proxima_coluna = 0;
    TipoCelula m_tipo = TipoCelula::Numero;
    std::string m_valor;
    bool m_tem_valor = false, m_coletar = false, m_em_is = false;
    int m_rph = 0, m_em_c = 0;
};

Seguir ler_planilha(Pacote &pacote, const std::string &parte, const TextosCompartilhados &textos,
                    VisitanteDeTabelas &visitante) {
    LeitorDePlanilha rapido(textos, visitante, pacote.nome(), 0);
    if (ler_com_escaner(pacote, parte, rapido))
        return rapido.resultado();
    LeitorDePlanilha lento(textos, visitante, pacote.nome(), rapido.entregues());
    ler_com_expat(pacote, parte, lento);
    return lento.resultado();
}

} // namespace

void percorrer_xlsx(std::string_view bytes, const std::string &nome, VisitanteDeTabelas &visitante,
                    const LimitesZip &limites) {
    g_inflados = 0;
    g_estatistica = {};
    Pacote pacote(bytes, nome, limites);
    const Livro livro = ler_livro(pacote);
    if (livro.planilhas.empty())
        return;
    const TextosCompartilhados textos = ler_textos(pacote, livro.textos);
    if (visitante.orcamento)
        visitante.orcamento->gastar(textos.dados.capacity() +
                                    textos.inicios.capacity() * sizeof(std::size_t));
    for (const std::string &parte : livro.planilhas) {
        visitante.nova_tabela();
        const Seguir s = ler_planilha(pacote, parte, textos, visitante);
        if (s == Seguir::Parar)
            return;
        if (visitante.fim_tabela() == Seguir::Parar)
            return;
    }
}

std::uint64_t bytes_inflados_na_ultima_leitura() { return g_inflados; }

void ler_so_com_expat(bool sim) { g_so_expat = sim; }

EstatisticaXlsx estatistica_da_ultima_leitura() { return g_estatistica; }

} // namespace morvelta::sheets::detail
