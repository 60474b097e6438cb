#pragma once
// The native window's script bridge: the object the page reaches as `window.morveltaJanela`,
// whose `salvar_excel` saves a download of the local server through a save dialog and whose
// `escolher_pasta` picks a folder. The dialogs sit behind `DialogosNativos`, so the save logic
// (fetch, suggested name, filter, write, cancel, error) runs and is tested without a display.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvelta::platform {

/// The name under which the page's script finds the bridge: `window.morveltaJanela`.
inline constexpr std::string_view NOME_PONTE_JS = "morveltaJanela";

/// Time limit of the local download fetched by `salvar_excel`.
inline constexpr std::chrono::seconds SALVAR_TIMEOUT{180};

/// Name offered by the save dialog when the answer names no file.
inline constexpr std::string_view NOME_PADRAO = "Morvelta.xlsx";

/// One filter of a file dialog: the label shown and the glob it matches ("*.xlsx").
struct FiltroArquivo {
    std::string nome;
    std::string padrao;
    bool operator==(const FiltroArquivo &) const = default;
};

/// Dialog filters by lower-case extension; any other extension gets `FILTRO_TODOS`.
inline const std::map<std::string, std::string, std::less<>> FILTROS_POR_EXTENSAO = {
    {".xlsx", "Planilha Excel (*.xlsx)"},
    {".pptx", "Apresentacao PowerPoint (*.pptx)"},
};
inline constexpr std::string_view FILTRO_TODOS = "Todos os arquivos (*.*)";

/// The result record of a bridge operation, handed to the page as JSON by `to_json`:
/// saved {ok: true}; folder {ok: true, pasta}; cancelled {ok: false, cancelado: true};
/// failed {ok: false, error}.
struct ResultadoJanela {
    bool ok = false;
    bool cancelado = false;
    std::string error;
    std::optional<std::string> pasta;

    static ResultadoJanela salvo() { return {.ok = true}; }
    static ResultadoJanela pasta_escolhida(std::string p) {
        return {.ok = true, .pasta = std::move(p)};
    }
    static ResultadoJanela cancelou() { return {.ok = false, .cancelado = true}; }
    static ResultadoJanela falhou(std::string e) { return {.ok = false, .error = std::move(e)}; }

    /// The record as a JSON object text with exactly the keys above.
    std::string to_json() const;
};

/// The native dialogs. `janela` is the parent window's handle (may be null). Each returns the
/// chosen path, or nothing when the user cancelled.
class DialogosNativos {
  public:
    virtual ~DialogosNativos() = default;
    virtual std::optional<std::string>
    salvar_arquivo(void *janela, const std::string &nome_sugerido, const FiltroArquivo &filtro) = 0;
    virtual std::optional<std::string> escolher_pasta(void *janela,
                                                      const std::string &pasta_inicial) = 0;
};

/// A download fetched from the local server: the whole body and the suggested file name.
struct DownloadLocal {
    std::string corpo;
    std::string nome;
};

/// The suggested name of a "Content-Disposition" value: its first "filename=" parameter,
/// without surrounding double quotes, ending before the first double quote or semicolon;
/// `NOME_PADRAO` when there is no such parameter or it is empty.
std::string nome_sugerido(std::string_view content_disposition);

/// The dialog filter for file name `nome`, by its extension from the last dot, lower-cased.
FiltroArquivo filtro_para(std::string_view nome);

/// The bridge object of one window: the local server's port, the window's handle (set once,
/// when the window exists) and the dialogs it opens.
class JanelaApi {
  public:
    JanelaApi(int porta, DialogosNativos &dialogos) : m_porta(porta), m_dialogos(dialogos) {}

    int porta() const { return m_porta; }
    void *janela() const { return m_janela; }
    /// Stores the native window's handle; only the first call has an effect.
    void set_janela(void *janela) {
        if (m_janela == nullptr)
            m_janela = janela;
    }

    /// Fetches, names, asks where and writes. `url` is a server-relative path ("/api/...").
    /// Never throws: every failure comes back as a `ResultadoJanela`.
    ResultadoJanela salvar_excel(const std::string &url);

    /// First half of `salvar_excel`, safe on any thread: GETs `url` from the local server with
    /// `SALVAR_TIMEOUT`. Throws std::runtime_error with the failure's text (transport error,
    /// an error status with the server's message, or a `url` that is not server-relative).
    DownloadLocal buscar_download(const std::string &url) const;

    /// Second half, on the window's thread: the save dialog with the suggested name and its
    /// filter, then the write (creating or replacing the file).
    ResultadoJanela gravar_download(const DownloadLocal &download);

    /// The folder dialog, opening at `pasta_inicial` (empty: the system's default).
    ResultadoJanela escolher_pasta(const std::string &pasta_inicial);

  private:
    int m_porta;
    DialogosNativos &m_dialogos;
    void *m_janela = nullptr;
};

} // namespace morvelta::platform
