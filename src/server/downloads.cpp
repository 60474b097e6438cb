#include "server/downloads.h"

#include "common/dates.h"
#include "common/errors.h"
#include "common/runtime.h"
#include "common/text.h"
#include "reports/style.h"

#include <array>
#include <utility>

namespace morvelta::server {

namespace {

constexpr std::array<const char *, 12> MESES{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void check_day(const std::string &ymd) {
    if (!is_iso_day(ymd))
        throw InvalidArgumentError("Data invalida: '" + ymd + "'");
}

std::string espacos_para_sublinhado(std::string s) {
    for (char &c : s)
        if (c == ' ')
            c = '_';
    return s;
}

std::string primeiros_dois(const std::vector<std::string> &v) {
    std::string out;
    for (std::size_t i = 0; i < v.size() && i < 2; ++i)
        out += (i ? "_" : "") + v[i];
    return out;
}

} // namespace

std::optional<Response> recusa_download_android() {
    if (!is_android())
        return std::nullopt;
    return Response::json(Json{{"error", "nao_suportado"},
                               {"mensagem", "Download de planilha não é suportado no Android."}},
                          400);
}

Response download_nao_disponivel() { return Response::error("nao disponivel", 404); }

Response xlsx(std::string bytes, const std::string &filename) {
    return Response::attachment(std::move(bytes), filename, std::string(reports::XLSX_MIME));
}

std::string nome_para_arquivo(const std::string &nome) { return espacos_para_sublinhado(nome); }

std::string data_para_arquivo(const std::string &ymd) {
    check_day(ymd);
    const int mes = std::stoi(ymd.substr(5, 2));
    return ymd.substr(8, 2) + MESES[static_cast<std::size_t>(mes - 1)] + ymd.substr(0, 4);
}

std::string produto_para_arquivo(const std::vector<std::string> &skus,
                                 const std::vector<std::string> &eans) {
    std::string p = primeiros_dois(skus);
    if (p.empty())
        p = primeiros_dois(eans);
    if (p.empty())
        p = "Produto";
    return espacos_para_sublinhado(utf8_prefix(p, 30));
}

std::string rotulo_periodo(const std::string &df, const std::string &dt) {
    check_day(df);
    check_day(dt);
    return df.substr(8, 2) + "/" + df.substr(5, 2) + " a " + dt.substr(8, 2) + "/" +
           dt.substr(5, 2) + "/" + dt.substr(0, 4);
}

} // namespace morvelta::server
