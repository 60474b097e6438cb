#include "agendamento/agendamento.h"

#include "common/dates.h"
#include "common/paths.h"
#include "common/runtime.h"
#include "common/text.h"
#include "platform/desktop.h"
#include "platform/system.h"
#include "store/clients.h"
#include "store/db.h"
#include "store/schema.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <system_error>

namespace morvelta::agendamento {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

struct Estado {
    std::mutex mu;
    fs::path db_path = "vtex_clientes.db";
    fs::path raiz = "Agendamentos";
    fs::path executavel;
    std::vector<std::string> args_extra;
    std::vector<std::pair<std::string, std::string>> env_extra;
    ComandoExtra comando_extra;
    std::shared_ptr<platform::Scheduler> scheduler;
    std::function<system_clock::time_point()> relogio;
};

Estado &estado() {
    static Estado e;
    return e;
}

std::shared_ptr<platform::Scheduler> agendador() {
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    if (!e.scheduler)
        e.scheduler = platform::system_scheduler();
    return e.scheduler;
}

store::Connection conectar() { return store::Connection(_db_path()); }

const std::string MSG_TAREFA_CRIAR = "O Windows recusou criar a tarefa agendada (";
const std::string MSG_TAREFA_DISPARAR = "Nao foi possivel disparar a tarefa (";

/// A scheduler failure as the module's failure; `recusa` begins the refusal's sentence.
AgendamentoError erro_do_agendador(const platform::SchedulerError &e, const std::string &recusa) {
    using K = platform::SchedulerError::Kind;
    switch (e.kind()) {
    case K::Timeout:
        return {"timeout", "O Agendador de Tarefas do Windows nao respondeu a tempo."};
    case K::NotStarted:
        return {"erro",
                "Nao foi possivel falar com o Agendador de Tarefas do Windows: " + e.detail()};
    case K::Refused:
        break;
    }
    return {"schtasks_falhou", recusa + e.detail() + ")."};
}

/// Runs a scheduler request, turning its failures into the module's.
template <class F> auto pedir(F &&f, const std::string &recusa = MSG_TAREFA_CRIAR) {
    try {
        return f(*agendador());
    } catch (const platform::SchedulerError &e) {
        throw erro_do_agendador(e, recusa);
    }
}

/// Two whole numbers "A<sep>B..." read strictly; nothing when a piece is not a number.
std::optional<std::vector<int>> numeros(std::string_view s, char sep, std::size_t n) {
    std::vector<int> out;
    while (true) {
        const std::size_t p = s.find(sep);
        std::string_view piece = s.substr(0, p);
        int v = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size())
            return std::nullopt;
        out.push_back(v);
        if (p == std::string_view::npos)
            break;
        s.remove_prefix(p + 1);
    }
    if (out.size() != n)
        return std::nullopt;
    return out;
}

/// The BRT wall clock of an instant, and back.
using Local = std::chrono::sys_seconds; // BRT wall time, read as if it were UTC
Local para_brt(system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t) + _BRT;
}
system_clock::time_point de_brt(Local l) { return l - _BRT; }

std::string iso_local(Local l) {
    const auto day = std::chrono::floor<std::chrono::days>(l);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{l - day};
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d-03:00",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return out;
}

int posicao_dia(std::string_view code) {
    for (std::size_t i = 0; i < DIAS_VALIDOS.size(); ++i)
        if (DIAS_VALIDOS[i] == code)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> dividir(std::string_view s, char sep) {
    std::vector<std::string> out;
    if (s.empty())
        return out;
    while (true) {
        const std::size_t p = s.find(sep);
        out.emplace_back(s.substr(0, p));
        if (p == std::string_view::npos)
            break;
        s.remove_prefix(p + 1);
    }
    return out;
}

ScheduleRecord registro(store::Statement &st) {
    ScheduleRecord r;
    r["cliente_id"] = st.integer("cliente_id");
    for (const char *col :
         {"tipo", "horario", "data", "pasta_destino", "task_name", "criado_em", "dias_semana"})
        r[col] = st.text(col);
    const auto prox = proxima_execucao(r);
    r["proxima_execucao"] = prox ? Json(*prox) : Json(nullptr);
    return r;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

// ---- Set-up ----------------------------------------------------------------------------------

void configure(const fs::path &db_path) {
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    e.db_path = db_path;
    e.raiz = db_path.parent_path() / "Agendamentos";
}

void init_schema(store::Connection &conn) { store::init_schema_agendamento(conn); }

fs::path _db_path() {
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    return e.db_path;
}

void set_executavel(fs::path executavel, std::vector<std::string> args_extra,
                    std::vector<std::pair<std::string, std::string>> env_extra) {
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    e.executavel = std::move(executavel);
    e.args_extra = std::move(args_extra);
    e.env_extra = std::move(env_extra);
}

void set_comando_extra(ComandoExtra f) {
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    e.comando_extra = std::move(f);
}

void instalar() {
    store::set_schedule_init_hook([](store::Connection &conn, const fs::path &db_file) {
        configure(db_file);
        init_schema(conn);
    });
    store::set_schedule_canceller([](std::int64_t cid) { cancelar(cid); });
}

void set_scheduler(std::shared_ptr<platform::Scheduler> s) {
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    e.scheduler = std::move(s);
}

void set_relogio(std::function<system_clock::time_point()> agora) {
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    e.relogio = std::move(agora);
}

system_clock::time_point _agora() {
    Estado &e = estado();
    std::function<system_clock::time_point()> f;
    {
        std::lock_guard lock(e.mu);
        f = e.relogio;
    }
    return f ? f() : system_clock::now();
}

std::string iso_brt(system_clock::time_point t) { return iso_local(para_brt(t)); }

bool is_dev_mode() { return morvelta::is_dev_mode(); }

Disponibilidade disponivel() {
    if (is_android())
        return {false, "android", "Agendamento de estoque ainda nao esta disponivel no Android."};
    return {};
}

std::string pasta_padrao(std::string_view nome_cliente) {
    std::string nome(nome_cliente);
    for (char &c : nome)
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    nome = trim(nome);
    if (nome.empty())
        nome = "Cliente";
    Estado &e = estado();
    std::lock_guard lock(e.mu);
    return path_to_utf8(e.raiz / path_from_utf8(nome));
}

// ---- Internal operations ---------------------------------------------------------------------

std::string _task_name(std::int64_t cliente_id) {
    return "Morvelta\\Estoque - " + std::to_string(cliente_id);
}

platform::TaskCommand _comando_agendado(std::int64_t cliente_id) {
    Estado &e = estado();
    ComandoExtra extra;
    {
        std::lock_guard lock(e.mu);
        extra = e.comando_extra;
    }
    auto env_cliente =
        extra ? extra(cliente_id) : std::vector<std::pair<std::string, std::string>>{};
    std::lock_guard lock(e.mu);
    fs::path exe = e.executavel;
    if (exe.empty())
        exe = platform::executable_path();
    platform::TaskCommand cmd{exe, {"--agendado", std::to_string(cliente_id)}, e.env_extra};
    cmd.args.insert(cmd.args.end(), e.args_extra.begin(), e.args_extra.end());
    cmd.env.insert(cmd.env.end(), env_cliente.begin(), env_cliente.end());
    return cmd;
}

void _criar_tarefa(const std::string &task_name, std::int64_t cliente_id, const std::string &tipo,
                   const std::string &horario, const std::string &data,
                   const std::string &dias_semana) {
    const platform::TaskCommand cmd = _comando_agendado(cliente_id);
    const platform::TaskSchedule when{tipo, horario, data, dividir(dias_semana, ',')};
    pedir([&](platform::Scheduler &s) {
        s.create(task_name, cmd, when);
        return 0;
    });
}

void _apagar_tarefa(const std::string &task_name) {
    pedir([&](platform::Scheduler &s) {
        s.remove(task_name);
        return 0;
    });
}

std::string _validar_pasta(const std::string &pasta) {
    std::string texto = pasta;
    if (texto.starts_with("~") && (texto.size() == 1 || texto[1] == '/' || texto[1] == '\\')) {
        const char *home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            home = std::getenv("USERPROFILE");
        if (home != nullptr && *home != '\0')
            texto = std::string(home) + texto.substr(1);
    }
    if (texto.empty())
        texto = ".";
    const fs::path dir = path_from_utf8(texto);
    auto falha = [](const std::string &why) {
        return AgendamentoError("pasta_invalida",
                                "Nao foi possivel gravar na pasta escolhida (" + why + ").");
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw falha(ec.message());
    if (!fs::is_directory(dir, ec))
        throw falha(std::make_error_code(std::errc::not_a_directory).message());
    const fs::path probe = dir / ".morvelta_teste_escrita.tmp";
    {
        std::FILE *f = open_file(probe, "wb");
        if (f == nullptr)
            throw falha(std::generic_category().message(errno));
        const bool ok = std::fwrite("ok", 1, 2, f) == 2;
        const int e = errno;
        if (std::fclose(f) != 0 || !ok) {
            fs::remove(probe, ec);
            throw falha(std::generic_category().message(e));
        }
    }
    if (!fs::remove(probe, ec) || ec)
        throw falha(ec ? ec.message() : "o arquivo de teste nao pode ser apagado");
    return texto;
}

// ---- Operations ------------------------------------------------------------------------------

std::optional<ScheduleRecord> obter(std::int64_t cliente_id) {
    store::Connection conn = conectar();
    auto st = conn.prepare("SELECT * FROM agendamentos WHERE cliente_id = ?");
    st.bind(1, cliente_id);
    if (!st.step())
        return std::nullopt;
    return registro(st);
}

ScheduleRecord salvar(std::int64_t cliente_id, const std::string &tipo,
                      const std::optional<std::string> &horario,
                      const std::optional<std::string> &data, const std::string &pasta_destino,
                      const std::optional<std::vector<std::string>> &dias_semana) {
    if (std::find(TIPOS_VALIDOS.begin(), TIPOS_VALIDOS.end(), tipo) == TIPOS_VALIDOS.end())
        throw AgendamentoError("tipo_invalido", "Tipo de agendamento invalido.");
    static const std::regex re_horario(_RE_HORARIO);
    static const std::regex re_data(_RE_DATA);
    const std::string hora = horario.value_or("");
    if (!std::regex_match(hora, re_horario))
        throw AgendamentoError("horario_invalido", "Horario invalido (use HH:MM).");

    std::string dia = trim(data.value_or(""));
    std::string dias;
    if (tipo == "unico") {
        if (!std::regex_match(dia, re_data) || !is_iso_day(dia))
            throw AgendamentoError("data_invalida",
                                   "Escolha uma data valida para o agendamento unico.");
        const auto ymd = *parse_iso_day(dia);
        const auto hm = *numeros(hora, ':', 2);
        const Local momento =
            std::chrono::sys_days(ymd) + std::chrono::hours(hm[0]) + std::chrono::minutes(hm[1]);
        if (de_brt(momento) <= _agora())
            throw AgendamentoError("data_no_passado", "Escolha uma data/hora no futuro.");
    } else if (tipo == "semanal") {
        std::vector<bool> escolhido(DIAS_VALIDOS.size(), false);
        bool algum = false, invalido = false;
        for (const std::string &d : dias_semana.value_or(std::vector<std::string>{})) {
            const std::string code = ascii_upper(trim(d));
            if (code.empty())
                continue;
            algum = true;
            const int pos = posicao_dia(code);
            if (pos < 0)
                invalido = true;
            else
                escolhido[static_cast<std::size_t>(pos)] = true;
        }
        if (!algum)
            throw AgendamentoError("dias_semana_invalido", "Escolha pelo menos 1 dia da semana.");
        if (invalido)
            throw AgendamentoError("dias_semana_invalido", "Dia da semana invalido.");
        for (std::size_t i = 0; i < DIAS_VALIDOS.size(); ++i)
            if (escolhido[i])
                dias += (dias.empty() ? "" : ",") + std::string(DIAS_VALIDOS[i]);
        dia.clear();
    } else {
        dia.clear();
    }

    const std::string pasta = _validar_pasta(pasta_destino);

    {
        store::Connection conn = conectar();
        auto st = conn.prepare("SELECT 1 FROM clientes WHERE id = ?");
        st.bind(1, cliente_id);
        if (!st.step())
            throw AgendamentoError("cliente_inexistente", "Cliente nao encontrado.");
    }

    const std::string nome = _task_name(cliente_id);
    if (!agendador()->command_fits(_comando_agendado(cliente_id)))
        throw AgendamentoError(
            "comando_muito_longo",
            "O caminho de instalacao do Morvelta e longo demais pro Agendador de Tarefas do "
            "Windows aceitar (limite de 261 caracteres no comando). Mova a pasta do projeto pra "
            "um caminho mais curto.");
    _apagar_tarefa(nome);
    _criar_tarefa(nome, cliente_id, tipo, hora, dia, dias);

    {
        store::Connection conn = conectar();
        store::Transaction tx(conn);
        conn.run("INSERT INTO agendamentos "
                 "(cliente_id, tipo, horario, data, pasta_destino, task_name, criado_em, "
                 "dias_semana) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT(cliente_id) DO UPDATE SET tipo = excluded.tipo, "
                 "horario = excluded.horario, data = excluded.data, "
                 "pasta_destino = excluded.pasta_destino, task_name = excluded.task_name, "
                 "dias_semana = excluded.dias_semana",
                 cliente_id, tipo, hora, dia, pasta, nome, iso_brt(_agora()), dias);
        tx.commit();
    }
    return *obter(cliente_id);
}

bool cancelar(std::int64_t cliente_id) {
    const auto atual = obter(cliente_id);
    if (!atual)
        return false;
    _apagar_tarefa((*atual)["task_name"].get<std::string>());
    store::Connection conn = conectar();
    store::Transaction tx(conn);
    conn.run("DELETE FROM agendamentos WHERE cliente_id = ?", cliente_id);
    tx.commit();
    return true;
}

std::vector<ScheduleRecord> listar() {
    store::Connection conn = conectar();
    auto st = conn.prepare("SELECT a.*, c.nome AS cliente_nome FROM agendamentos a "
                           "JOIN clientes c ON c.id = a.cliente_id ORDER BY c.nome, c.id");
    std::vector<ScheduleRecord> out;
    while (st.step()) {
        ScheduleRecord r = registro(st);
        r["cliente_nome"] = st.text("cliente_nome");
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> proxima_execucao(const Json &cfg,
                                            std::optional<system_clock::time_point> agora) {
    const Local now = para_brt(agora.value_or(_agora()));
    const auto texto = [&](const char *key) {
        auto it = cfg.find(key);
        return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto hm = numeros(texto("horario"), ':', 2);
    if (!hm)
        return std::nullopt;
    const auto hora = std::chrono::hours((*hm)[0]) + std::chrono::minutes((*hm)[1]);
    const std::string tipo = texto("tipo");
    const auto hoje = std::chrono::floor<std::chrono::days>(now);

    if (tipo == "unico") {
        const auto ymd = numeros(texto("data"), '-', 3);
        if (!ymd)
            return std::nullopt;
        const std::chrono::year_month_day d{std::chrono::year((*ymd)[0]),
                                            std::chrono::month(static_cast<unsigned>((*ymd)[1])),
                                            std::chrono::day(static_cast<unsigned>((*ymd)[2]))};
        if (!d.ok())
            return std::nullopt;
        const Local c = std::chrono::sys_days(d) + hora;
        return c > now ? std::optional(iso_local(c)) : std::nullopt;
    }
    if (tipo == "semanal") {
        std::vector<bool> alvo(7, false);
        bool algum = false;
        for (const std::string &code : dividir(texto("dias_semana"), ',')) {
            const int pos = posicao_dia(code);
            if (pos >= 0)
                alvo[static_cast<std::size_t>(pos)] = algum = true;
        }
        if (!algum)
            return std::nullopt;
        const int dow = static_cast<int>(std::chrono::weekday(hoje).iso_encoding()) - 1;
        for (int off = 0; off <= 7; ++off) {
            if (!alvo[static_cast<std::size_t>((dow + off) % 7)])
                continue;
            const Local c = hoje + std::chrono::days(off) + hora;
            if (c > now)
                return iso_local(c);
        }
        return std::nullopt;
    }
    Local c = hoje + hora;
    if (c <= now)
        c += std::chrono::days(1);
    return iso_local(c);
}

std::optional<Json> consultar_tarefa_real(const std::string &task_name) {
    const auto st = pedir([&](platform::Scheduler &s) { return s.query(task_name); });
    if (!st)
        return std::nullopt;
    Json out;
    out["proxima_execucao_windows"] = st->proxima_execucao;
    out["status_windows"] = st->status;
    return out;
}

bool disparar_tarefa(std::int64_t cliente_id) {
    const auto atual = obter(cliente_id);
    if (!atual)
        throw AgendamentoError("sem_agendamento", "Este cliente nao tem agendamento configurado.");
    const std::string nome = (*atual)["task_name"].get<std::string>();
    const platform::TaskCommand cmd = _comando_agendado(cliente_id);
    pedir(
        [&](platform::Scheduler &s) {
            s.run_now(nome, cmd);
            return 0;
        },
        MSG_TAREFA_DISPARAR);
    return true;
}

bool abrir_pasta(std::int64_t cliente_id) {
    const auto atual = obter(cliente_id);
    if (!atual)
        throw AgendamentoError("sem_agendamento", "Este cliente nao tem agendamento configurado.");
    const fs::path pasta = path_from_utf8((*atual)["pasta_destino"].get<std::string>());
    std::error_code ec;
    if (!fs::is_directory(pasta, ec))
        throw AgendamentoError("pasta_nao_encontrada",
                               "A pasta configurada nao existe mais no disco.");
    const platform::DesktopOpen r = platform::open_folder(pasta);
    if (r.outcome == platform::DesktopOpen::Outcome::NotStarted)
        throw AgendamentoError("erro", "Nao foi possivel abrir a pasta: " + r.reason);
    if (!r.opened())
        throw AgendamentoError("erro", "Nao foi possivel abrir a pasta: o gerenciador de "
                                       "arquivos recusou o pedido");
    return true;
}

} // namespace morvelta::agendamento
