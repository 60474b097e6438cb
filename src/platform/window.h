#pragma once
// The native window with an embedded web view, showing the page of the local server and
// offering it the script bridge (`JanelaApi`, see bridge.h). Linux: GTK 3 + WebKitGTK;
// Windows: WebView2 behind the same functions.

#include "platform/bridge.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace morvelta::platform {

struct JanelaOpcoes {
    std::string titulo = "Morvelta";
    std::string url; // the page address, "http://127.0.0.1:<port>/"
    int largura = 1280;
    int altura = 800;
    int largura_minima = 900;
    int altura_minima = 600;
    std::filesystem::path icone; // used when the file exists, else the system's default icon
    /// Called once when the user closes the window; empty: the window loop just returns.
    std::function<void()> ao_fechar;
};

/// The platform's native file and folder dialogs.
std::unique_ptr<DialogosNativos> dialogos_nativos();

/// True when a window can be opened here (on Linux: a display the window system can reach).
bool janela_disponivel();

/// Creates the window on `opcoes.url`, stores its handle in `api` and offers `api` to the page
/// as `window.morveltaJanela` (operations answer promises of their result records), then runs
/// the window loop on the calling thread until the window closes. Throws std::runtime_error
/// when the window system cannot start.
void abrir_janela(const JanelaOpcoes &opcoes, JanelaApi &api);

} // namespace morvelta::platform
