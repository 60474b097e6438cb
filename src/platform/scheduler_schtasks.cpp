// The pure part of the Windows layer: the arguments given to `schtasks` and the reading of what
// it prints. Compiled on every platform so its tests run everywhere.

#include "common/paths.h"
#include "common/text.h"
#include "platform/scheduler.h"

namespace morvelta::platform::schtasks {

std::string comando_texto(const TaskCommand &cmd) {
    // UTF-8 like the arguments: the installed program often lies under a user folder with
    // accents ("C:\\Users\\João\\..."), which the code page's text would garble.
    std::string out = "\"" + path_to_utf8(cmd.executable) + "\"";
    for (const std::string &a : cmd.args) {
        out += ' ';
        if (a.find(' ') != std::string::npos)
            out += "\"" + a + "\"";
        else
            out += a;
    }
    return out;
}

bool comando_cabe(const TaskCommand &cmd) {
    // The limit is in characters: UTF-8 continuation bytes do not count.
    std::size_t chars = 0;
    for (const char c : comando_texto(cmd))
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars <= MAX_COMANDO;
}

namespace {

std::string juntar_dias(const std::vector<std::string> &dias) {
    std::string out;
    for (const std::string &d : dias) {
        if (!out.empty())
            out += ',';
        out += d;
    }
    return out;
}

/// "YYYY-MM-DD" as DD/MM/YYYY, or MM/DD/YYYY when `mes_primeiro`.
std::string data_barras(const std::string &ymd, bool mes_primeiro) {
    if (ymd.size() != 10)
        return ymd;
    const std::string y = ymd.substr(0, 4), m = ymd.substr(5, 2), d = ymd.substr(8, 2);
    return mes_primeiro ? m + "/" + d + "/" + y : d + "/" + m + "/" + y;
}

std::string_view mensagem(std::string_view out, std::string_view err) {
    return trim_view(err).empty() ? out : err;
}

} // namespace

std::vector<std::string> argumentos_criar(const std::string &name, const std::string &comando,
                                          const TaskSchedule &when, bool mes_primeiro) {
    std::vector<std::string> a{"/create", "/tn", name, "/tr", comando, "/f"};
    if (when.tipo == "semanal")
        a.insert(a.end(), {"/sc", "WEEKLY", "/d", juntar_dias(when.dias), "/st", when.horario});
    else if (when.tipo == "unico")
        a.insert(a.end(),
                 {"/sc", "ONCE", "/sd", data_barras(when.data, mes_primeiro), "/st", when.horario});
    else
        a.insert(a.end(), {"/sc", "DAILY", "/st", when.horario});
    return a;
}

std::vector<std::string> argumentos_apagar(const std::string &name) {
    return {"/delete", "/tn", name, "/f"};
}

std::vector<std::string> argumentos_consultar(const std::string &name) {
    return {"/query", "/tn", name, "/fo", "CSV", "/nh"};
}

std::vector<std::string> argumentos_disparar(const std::string &name) {
    return {"/run", "/tn", name};
}

std::string detalhe(std::string_view out, std::string_view err) {
    return utf8_prefix(trim_view(mensagem(out, err)), 200);
}

bool pede_mes_primeiro(std::string_view out, std::string_view err) {
    return ascii_lower(mensagem(out, err)).find("data") != std::string::npos;
}

std::optional<TaskState> ler_consulta(int status, std::string_view out) {
    if (status != 0)
        return std::nullopt;
    std::string_view text = trim_view(out);
    if (text.empty())
        return std::nullopt;
    std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = first.find(',', start);
        std::string_view f = first.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!f.empty() && f.front() == '"')
            f.remove_prefix(1);
        while (!f.empty() && f.back() == '"')
            f.remove_suffix(1);
        fields.emplace_back(f);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() < 3)
        return std::nullopt;
    return TaskState{fields[1], fields[2]};
}

} // namespace morvelta::platform::schtasks
