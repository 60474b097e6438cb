#include "net/network_errors.h"

#include <curl/curl.h>

namespace morvelta::net {

namespace {

struct ErrorText {
    CURLcode code;
    std::string_view text; // "{host}": the host, or "o servidor" when there is none
};

// The failures a store read meets; the rest fall to the generic text with the code.
constexpr ErrorText ERROR_TEXTS[] = {
    {CURLE_COULDNT_RESOLVE_HOST, "nao foi possivel encontrar {host} na rede"},
    {CURLE_COULDNT_RESOLVE_PROXY, "nao foi possivel encontrar o proxy configurado"},
    {CURLE_COULDNT_CONNECT, "nao foi possivel conectar com {host} (conexao recusada ou sem rota)"},
    {CURLE_OPERATION_TIMEDOUT, "{host} demorou demais para responder (tempo esgotado)"},
    {CURLE_PEER_FAILED_VERIFICATION,
     "o certificado de seguranca de {host} nao e valido para este endereco"},
    {CURLE_SSL_CONNECT_ERROR, "falha ao abrir a conexao segura (TLS) com {host}"},
    {CURLE_SSL_CERTPROBLEM, "problema com o certificado do cliente"},
    {CURLE_SSL_CIPHER, "{host} nao aceita uma conexao segura compativel"},
    {CURLE_SSL_CACERT_BADFILE,
     "os certificados de confianca deste computador nao puderam ser lidos"},
    {CURLE_SSL_ENGINE_NOTFOUND, "falha ao preparar a conexao segura"},
    {CURLE_SSL_ENGINE_INITFAILED, "falha ao preparar a conexao segura"},
    {CURLE_USE_SSL_FAILED, "{host} nao aceitou uma conexao segura"},
    {CURLE_GOT_NOTHING, "{host} fechou a conexao sem responder"},
    {CURLE_SEND_ERROR, "a conexao com {host} caiu durante o envio"},
    {CURLE_RECV_ERROR, "a conexao com {host} caiu durante o recebimento"},
    {CURLE_PARTIAL_FILE, "a resposta de {host} chegou incompleta"},
    {CURLE_WEIRD_SERVER_REPLY, "{host} deu uma resposta que nao e HTTP valido"},
    {CURLE_TOO_MANY_REDIRECTS, "{host} redirecionou vezes demais"},
    {CURLE_BAD_CONTENT_ENCODING, "a resposta compactada de {host} nao pode ser lida"},
    {CURLE_HTTP2, "falha no protocolo HTTP/2 com {host}"},
    {CURLE_HTTP2_STREAM, "falha no protocolo HTTP/2 com {host}"},
    {CURLE_UNSUPPORTED_PROTOCOL, "o endereco usa um protocolo que nao e http nem https"},
    {CURLE_URL_MALFORMAT, "o endereco da loja nao e valido"},
    {CURLE_OUT_OF_MEMORY, "memoria insuficiente para a requisicao"},
    {CURLE_ABORTED_BY_CALLBACK, "a requisicao foi interrompida"},
    {CURLE_WRITE_ERROR, "a resposta de {host} nao pode ser guardada"},
    {CURLE_FILESIZE_EXCEEDED, "a resposta de {host} passou do tamanho maximo"},
    {CURLE_LOGIN_DENIED, "{host} recusou o acesso"},
};

} // namespace

std::string network_error_text(int curl_code, std::string_view host) {
    for (const ErrorText &e : ERROR_TEXTS) {
        if (static_cast<int>(e.code) != curl_code)
            continue;
        std::string out(e.text);
        const std::string_view mark = "{host}";
        if (const auto at = out.find(mark); at != std::string::npos) {
            out.replace(at, mark.size(),
                        host.empty() ? std::string("o servidor") : std::string(host));
        }
        return out;
    }
    return "falha de rede (codigo " + std::to_string(curl_code) + " do libcurl)";
}

} // namespace morvelta::net
