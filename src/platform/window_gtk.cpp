#ifndef _WIN32
// Linux layer of the native window: a GTK 3 window holding a WebKitGTK web view. The bridge
// reaches the page through a script message handler with replies: a user script defines
// `window.morveltaJanela`, whose operations post {op, arg} and resolve with the result record.
// The local download of `salvar_excel` runs on its own thread; dialogs and replies run on the
// window's thread.

#include "platform/window.h"

#include <cstdlib>
#include <fstream>
#include <gtk/gtk.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <webkit2/webkit2.h>

namespace morvelta::platform {

namespace {

constexpr const char *HANDLER = "morvelta";

// Defines the bridge object of the page. Kept tiny and frozen so the page cannot replace it.
constexpr const char *BRIDGE_SCRIPT = R"JS(
(function () {
  var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvelta;
  if (!mh || window.morveltaJanela) return;
  function chamar(op, arg) {
    return mh.postMessage(JSON.stringify({ op: op, arg: arg == null ? '' : String(arg) }))
      .then(function (texto) { return JSON.parse(texto); });
  }
  Object.defineProperty(window, 'morveltaJanela', {
    value: Object.freeze({
      salvar_excel: function (url) { return chamar('salvar_excel', url); },
      escolher_pasta: function (pasta) { return chamar('escolher_pasta', pasta); }
    })
  });
})();
)JS";

class DialogosGtk final : public DialogosNativos {
  public:
    std::optional<std::string> salvar_arquivo(void *janela, const std::string &nome_sugerido,
                                              const FiltroArquivo &filtro) override {
        GtkFileChooserNative *d =
            gtk_file_chooser_native_new("Salvar arquivo", janela ? GTK_WINDOW(janela) : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SAVE, "_Salvar", "_Cancelar");
        GtkFileChooser *fc = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_current_name(fc, nome_sugerido.c_str());
        GtkFileFilter *ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, filtro.nome.c_str());
        gtk_file_filter_add_pattern(ff, filtro.padrao.c_str());
        gtk_file_chooser_add_filter(fc, ff);
        return executar(d);
    }

    std::optional<std::string> escolher_pasta(void *janela,
                                              const std::string &pasta_inicial) override {
        GtkFileChooserNative *d = gtk_file_chooser_native_new(
            "Escolher pasta", janela ? GTK_WINDOW(janela) : nullptr,
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Escolher", "_Cancelar");
        if (!pasta_inicial.empty()) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), pasta_inicial.c_str());
        }
        return executar(d);
    }

  private:
    static std::optional<std::string> executar(GtkFileChooserNative *d) {
        std::optional<std::string> escolhido;
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
            if (gchar *f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                escolhido = std::string(f);
                g_free(f);
            }
        }
        g_object_unref(d);
        return escolhido;
    }
};

struct Janela {
    _JanelaApi *api = nullptr;
    GtkWidget *window = nullptr;
    WebKitWebView *view = nullptr;
    std::string origem; // "http://127.0.0.1:<port>/": the only pages that reach the bridge
    std::function<void()> ao_fechar;
};

// One pending bridge call, carried from the message handler to the reply.
struct Chamada {
    Janela *janela = nullptr;
    WebKitScriptMessageReply *reply = nullptr;
    JSCContext *ctx = nullptr;
    std::string op;
    std::string arg;
    std::optional<DownloadLocal> download;
    std::string erro;

    ~Chamada() {
        if (reply)
            webkit_script_message_reply_unref(reply);
        if (ctx)
            g_object_unref(ctx);
    }
};

void responder(Chamada *c, const ResultadoJanela &r) {
    const std::string json = r.to_json();
    JSCValue *v = jsc_value_new_string(c->ctx, json.c_str());
    webkit_script_message_reply_return_value(c->reply, v);
    g_object_unref(v);
}

// On the window's thread: the dialog part of a call, then the reply.
gboolean concluir(gpointer data) {
    std::unique_ptr<Chamada> c(static_cast<Chamada *>(data));
    _JanelaApi &api = *c->janela->api;
    ResultadoJanela r;
    try {
        if (c->op == "escolher_pasta") {
            r = api.escolher_pasta(c->arg);
        } else if (!c->erro.empty()) {
            r = ResultadoJanela::falhou(c->erro);
        } else {
            r = api.gravar_download(*c->download);
        }
    } catch (const std::exception &e) {
        r = ResultadoJanela::falhou(e.what());
    }
    responder(c.get(), r);
    return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                    gpointer data) {
    auto *j = static_cast<Janela *>(data);
    auto c = std::make_unique<Chamada>();
    c->janela = j;
    c->reply = webkit_script_message_reply_ref(reply);
    c->ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

    const gchar *uri = webkit_web_view_get_uri(j->view);
    if (uri == nullptr || !std::string_view(uri).starts_with(j->origem)) {
        responder(c.get(), ResultadoJanela::falhou("Pagina nao autorizada"));
        return TRUE;
    }
    if (gchar *texto = jsc_value_to_string(value)) {
        const auto msg = nlohmann::json::parse(texto, nullptr, false);
        g_free(texto);
        if (msg.is_object() && msg.value("op", "").size() && msg.contains("arg") &&
            msg["arg"].is_string()) {
            c->op = msg["op"].get<std::string>();
            c->arg = msg["arg"].get<std::string>();
        }
    }
    if (c->op == "escolher_pasta") {
        // Outside the message handler, so the modal dialog does not nest inside it.
        g_idle_add(concluir, c.release());
    } else if (c->op == "salvar_excel") {
        // The fetch may take minutes (a large workbook is built on request): off this thread.
        std::thread([call = c.release()] {
            try {
                call->download = call->janela->api->buscar_download(call->arg);
            } catch (const std::exception &e) {
                call->erro = e.what();
            }
            g_main_context_invoke(nullptr, concluir, call);
        }).detach();
    } else {
        responder(c.get(), ResultadoJanela::falhou("Operacao desconhecida"));
    }
    return TRUE;
}

// Keeps the view on the local server; any other address opens in the default browser.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto *j = static_cast<Janela *>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto *nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest *req = webkit_navigation_action_get_request(action);
    const gchar *uri = webkit_uri_request_get_uri(req);
    const bool local = uri != nullptr && std::string_view(uri).starts_with(j->origem);
    if (local && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && (std::string_view(uri).starts_with("https://") ||
                           std::string_view(uri).starts_with("http://"))) {
        gtk_show_uri_on_window(GTK_WINDOW(j->window), uri, GDK_CURRENT_TIME, nullptr);
    }
    return TRUE;
}

void on_destroy(GtkWidget *, gpointer data) {
    auto *j = static_cast<Janela *>(data);
    if (j->ao_fechar)
        j->ao_fechar();
    gtk_main_quit();
}

// The images of an icon file whose entries are PNG (the usual form since Windows Vista), which
// the pixbuf ICO loader refuses; entries in the older bitmap form are skipped.
GList *icones_png(const std::filesystem::path &arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) {
        return u16(at) | static_cast<std::size_t>(u16(at + 2)) << 16;
    };
    GList *lista = nullptr;
    if (bytes.size() < 6 || u16(0) != 0 || u16(2) != 1)
        return lista;
    const std::size_t n = u16(4);
    for (std::size_t i = 0; i < n && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
        const std::size_t entrada = 6 + 16 * i;
        const std::size_t tamanho = u32(entrada + 8);
        const std::size_t inicio = u32(entrada + 12);
        if (inicio >= bytes.size() || tamanho > bytes.size() - inicio || tamanho < 8 ||
            bytes.compare(inicio, 8, "\x89PNG\r\n\x1a\n") != 0) {
            continue;
        }
        GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader == nullptr)
            break;
        const auto *dados = reinterpret_cast<const guchar *>(bytes.data() + inicio);
        if (gdk_pixbuf_loader_write(loader, dados, tamanho, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf *img = gdk_pixbuf_loader_get_pixbuf(loader)) {
                lista = g_list_append(lista, g_object_ref(img));
            }
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    return lista;
}

void definir_icone(GtkWindow *win, const std::filesystem::path &arquivo) {
    GError *erro = nullptr;
    if (gtk_window_set_icon_from_file(win, arquivo.c_str(), &erro))
        return;
    g_clear_error(&erro);
    if (GList *lista = icones_png(arquivo)) {
        gtk_window_set_icon_list(win, lista);
        g_list_free_full(lista, g_object_unref);
    }
}

std::string origem_de(const std::string &url) {
    // "http://127.0.0.1:5050/..." -> "http://127.0.0.1:5050/"
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? url + "/" : url.substr(0, slash + 1);
}

// "http://127.0.0.1:5050/" -> "http://127.0.0.1/"
std::string origem_sem_porta(const std::string &origem) {
    const auto scheme = origem.find("://");
    const auto colon = origem.find(':', scheme == std::string::npos ? 0 : scheme + 3);
    const auto slash = origem.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (colon == std::string::npos || slash == std::string::npos || colon > slash)
        return origem;
    return origem.substr(0, colon) + origem.substr(slash);
}

} // namespace

std::unique_ptr<DialogosNativos> dialogos_nativos() { return std::make_unique<DialogosGtk>(); }

bool janela_disponivel() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

void abrir_janela(const JanelaOpcoes &opcoes, _JanelaApi &api) {
    if (!gtk_init_check(nullptr, nullptr)) {
        throw std::runtime_error("Nao foi possivel abrir a janela: nenhuma tela disponivel");
    }
    static Janela j; // lives as long as the window loop, which ends the process
    j.api = &api;
    j.origem = origem_de(opcoes.url);
    j.ao_fechar = opcoes.ao_fechar;

    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, HANDLER, nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::morvelta", G_CALLBACK(on_message),
                     &j);
    // WebKit's URL patterns match a host without its port; the port is checked per message.
    const std::string allow = origem_sem_porta(j.origem) + "*";
    const gchar *allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript *script =
        webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    j.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *win = GTK_WINDOW(j.window);
    gtk_window_set_title(win, opcoes.titulo.c_str());
    gtk_window_set_default_size(win, opcoes.largura, opcoes.altura);
    GdkGeometry hints{};
    hints.min_width = opcoes.largura_minima;
    hints.min_height = opcoes.altura_minima;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    std::error_code ec;
    if (!opcoes.icone.empty() && std::filesystem::is_regular_file(opcoes.icone, ec)) {
        definir_icone(win, opcoes.icone);
    }

    j.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    g_object_unref(ucm);
    g_signal_connect(j.view, "decide-policy", G_CALLBACK(on_decide_policy), &j);
    gtk_container_add(GTK_CONTAINER(j.window), GTK_WIDGET(j.view));
    g_signal_connect(j.window, "destroy", G_CALLBACK(on_destroy), &j);
    api.set_janela(j.window);

    webkit_web_view_load_uri(j.view, opcoes.url.c_str());
    gtk_widget_show_all(j.window);
    gtk_main();
}

} // namespace morvelta::platform

#endif // _WIN32
