#ifdef _WIN32
// Windows layer of the native window: WebView2 behind the functions of window.h. The control
// and its dialogs (IFileSaveDialog, IFileOpenDialog with FOS_PICKFOLDERS) join here; until
// then window mode reports that it is not available and the program stays in browser mode.

#include "platform/window.h"

#include <stdexcept>

namespace morvelta::platform {

namespace {

class DialogosWin final : public DialogosNativos {
  public:
    std::optional<std::string> salvar_arquivo(void *, const std::string &,
                                              const FiltroArquivo &) override {
        return std::nullopt;
    }
    std::optional<std::string> escolher_pasta(void *, const std::string &) override {
        return std::nullopt;
    }
};

} // namespace

std::unique_ptr<DialogosNativos> dialogos_nativos() { return std::make_unique<DialogosWin>(); }

bool janela_disponivel() { return false; }

void abrir_janela(const JanelaOpcoes &, JanelaApi &) {
    throw std::runtime_error("Janela nativa ainda nao disponivel no Windows");
}

} // namespace morvelta::platform

#endif // _WIN32
