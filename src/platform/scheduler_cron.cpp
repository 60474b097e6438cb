// The crontab layer of the scheduler. The line format is pure (tested everywhere); the
// process part (reading and writing the user's table) is Linux only.

#include "common/calendar_time.h"
#include "common/text.h"
#include "platform/detached.h"
#include "platform/scheduler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>

#ifndef _WIN32
#include "platform/detail/processo.h"

#include <cstdlib>
#endif

namespace morvelta::platform {

namespace cron {

namespace {

constexpr std::string_view MARCA = " # ";
constexpr std::string_view GUARDA_ANO = "[ \"$(date +\\%Y)\" = \"";

/// `w` quoted for the shell, with the `%` that cron would turn into a line break escaped.
std::string quote(std::string_view w) {
    std::string out = "'";
    for (char c : w) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '%')
            out += "\\%";
        else if (c == '\n' || c == '\r')
            out += ' '; // a crontab entry is one line
        else
            out += c;
    }
    return out + "'";
}

int numero(std::string_view s, std::size_t from, std::size_t n) {
    int v = 0;
    std::from_chars(s.data() + from, s.data() + from + n, v);
    return v;
}

/// The cron weekday (Sunday 0) of a code "MON" ... "SUN".
int dia_cron(std::string_view code) {
    static constexpr std::string_view DIAS[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    for (int i = 0; i < 7; ++i)
        if (DIAS[i] == code)
            return i;
    return -1;
}

std::vector<std::string_view> linhas(std::string_view table) {
    std::vector<std::string_view> out;
    while (!table.empty()) {
        const std::size_t nl = table.find('\n');
        out.push_back(table.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        table.remove_prefix(nl + 1);
    }
    return out;
}

bool e_da_tarefa(std::string_view line, const std::string &name) {
    line = trim_view(line);
    const std::string marca = std::string(MARCA) + name;
    return line.size() > marca.size() && line.ends_with(marca) && !line.starts_with("#");
}

/// A cron field we wrote: "*" (every value, given as nothing) or numbers joined by ",".
std::optional<std::set<int>> campo(std::string_view f) {
    if (f == "*")
        return std::nullopt;
    std::set<int> out;
    while (!f.empty()) {
        const std::size_t c = f.find(',');
        std::string_view n = f.substr(0, c);
        int v = -1;
        auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        if (ec == std::errc() && p == n.data() + n.size())
            out.insert(v);
        if (c == std::string_view::npos)
            break;
        f.remove_prefix(c + 1);
    }
    return out;
}

bool casa(const std::optional<std::set<int>> &f, int v) { return !f || f->count(v) > 0; }

std::tm local(std::time_t t) { return local_tm(t); }

} // namespace

std::string linha(const std::string &name, const TaskCommand &cmd, const TaskSchedule &when) {
    const int hora = when.horario.size() == 5 ? numero(when.horario, 0, 2) : 0;
    const int minuto = when.horario.size() == 5 ? numero(when.horario, 3, 2) : 0;
    std::string dia = "*", mes = "*", semana = "*", guarda;
    if (when.tipo == "semanal") {
        std::string dias;
        for (const std::string &d : when.dias) {
            const int n = dia_cron(d);
            if (n < 0)
                continue;
            if (!dias.empty())
                dias += ',';
            dias += std::to_string(n);
        }
        semana = dias.empty() ? "*" : dias;
    } else if (when.tipo == "unico" && when.data.size() == 10) {
        // cron has no year: the line fires every year on that day and the command runs only
        // in the date's own year.
        dia = std::to_string(numero(when.data, 8, 2));
        mes = std::to_string(numero(when.data, 5, 2));
        guarda = std::string(GUARDA_ANO) + when.data.substr(0, 4) + "\" ] && ";
    }
    std::string out;
    for (const std::string *campo : {&dia, &mes, &semana})
        out.append(" ").append(*campo);
    out = std::to_string(minuto) + " " + std::to_string(hora) + out + " " + guarda;
    for (const auto &[k, v] : cmd.env)
        out.append(k).append("=").append(quote(v)).append(" ");
    out.append(quote(cmd.executable.string()));
    for (const std::string &a : cmd.args)
        out.append(" ").append(quote(a));
    return out.append(MARCA).append(name);
}

std::string substituir(std::string_view table, const std::string &name, const std::string &line) {
    std::string out;
    bool posto = false;
    for (std::string_view l : linhas(table)) {
        if (e_da_tarefa(l, name)) {
            if (!posto && !line.empty())
                out += line + "\n";
            posto = true;
            continue;
        }
        out += std::string(l) + "\n";
    }
    // `linhas` gives a last empty piece for a table that ends with a line break
    if (!table.empty() && table.back() == '\n' && out.ends_with("\n\n"))
        out.pop_back();
    if (!posto && !line.empty())
        out += line + "\n";
    return out;
}

std::optional<std::string> encontrar(std::string_view table, const std::string &name) {
    for (std::string_view l : linhas(table))
        if (e_da_tarefa(l, name))
            return std::string(trim_view(l));
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point>
proxima(std::string_view line, std::chrono::system_clock::time_point agora) {
    std::vector<std::string_view> f;
    std::string_view rest = trim_view(line);
    for (int i = 0; i < 5; ++i) {
        const std::size_t sp = rest.find(' ');
        if (sp == std::string_view::npos)
            return std::nullopt;
        f.push_back(rest.substr(0, sp));
        rest = trim_view(rest.substr(sp + 1));
    }
    std::optional<int> ano;
    if (rest.starts_with(GUARDA_ANO))
        ano = numero(rest, GUARDA_ANO.size(), 4);
    const auto minutos = campo(f[0]), horas = campo(f[1]), dias = campo(f[2]), meses = campo(f[3]),
               semana = campo(f[4]);

    const std::time_t t0 = std::chrono::system_clock::to_time_t(agora);
    const std::tm base = local(t0);
    // Five years cover a yearly line whose day is 29 February.
    for (int d = 0; d <= 5 * 366; ++d) {
        std::tm day = base;
        day.tm_mday += d;
        day.tm_hour = 12; // a time that exists on every day, whatever the clock change
        day.tm_min = day.tm_sec = 0;
        day.tm_isdst = -1;
        std::mktime(&day);
        if (ano && day.tm_year + 1900 > *ano)
            return std::nullopt;
        if ((ano && day.tm_year + 1900 != *ano) || !casa(dias, day.tm_mday) ||
            !casa(meses, day.tm_mon + 1) || !casa(semana, day.tm_wday))
            continue;
        for (int h = 0; h < 24; ++h) {
            if (!casa(horas, h))
                continue;
            for (int m = 0; m < 60; ++m) {
                if (!casa(minutos, m))
                    continue;
                std::tm at = day;
                at.tm_hour = h;
                at.tm_min = m;
                at.tm_sec = 0;
                at.tm_isdst = -1;
                const std::time_t t = std::mktime(&at);
                if (t > t0)
                    return std::chrono::system_clock::from_time_t(t);
            }
        }
    }
    return std::nullopt;
}

} // namespace cron

#ifndef _WIN32

namespace {

class CrontabScheduler final : public Scheduler {
  public:
    bool command_fits(const TaskCommand &) const override { return true; }

    void create(const std::string &name, const TaskCommand &cmd,
                const TaskSchedule &when) override {
        escrever(cron::substituir(ler(), name, cron::linha(name, cmd, when)));
    }

    void remove(const std::string &name) override {
        std::string table;
        try {
            table = ler();
        } catch (const SchedulerError &e) {
            if (e.kind() == SchedulerError::Kind::Refused)
                return; // as with schtasks, a refused delete counts as done
            throw;
        }
        if (!cron::encontrar(table, name))
            return;
        try {
            escrever(cron::substituir(table, name, ""));
        } catch (const SchedulerError &e) {
            if (e.kind() != SchedulerError::Kind::Refused)
                throw;
        }
    }

    std::optional<TaskState> query(const std::string &name) override {
        std::string table;
        try {
            table = ler();
        } catch (const SchedulerError &e) {
            if (e.kind() == SchedulerError::Kind::Refused)
                return std::nullopt;
            throw;
        }
        const auto line = cron::encontrar(table, name);
        if (!line)
            return std::nullopt;
        const auto next = cron::proxima(*line, std::chrono::system_clock::now());
        if (!next)
            return TaskState{"N/A", "Expirada"};
        const std::time_t t = std::chrono::system_clock::to_time_t(*next);
        const std::tm tm = cron::local(t);
        char buf[32];
        std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
        return TaskState{buf, "Pronto"};
    }

    void run_now(const std::string &name, const TaskCommand &cmd) override {
        if (!cron::encontrar(ler(), name))
            throw SchedulerError(SchedulerError::Kind::Refused,
                                 "a tarefa " + name + " nao esta no crontab");
        // What cron would give the run: HOME and PATH, plus the task's own settings.
        std::vector<std::string> env;
        for (const char *name : {"HOME", "PATH"})
            if (const char *v = std::getenv(name))
                env.push_back(std::string(name) + "=" + v);
        for (const auto &[k, v] : cmd.env)
            env.push_back(k + "=" + v);
        try {
            start_detached(cmd.executable, cmd.args, env);
        } catch (const std::runtime_error &e) {
            throw SchedulerError(SchedulerError::Kind::NotStarted, e.what());
        }
    }

  private:
    static std::string programa() {
        const char *p = std::getenv("MORVELTA_CRONTAB");
        return p && *p ? p : "crontab";
    }

    static std::string ler() {
        const detail::Saida s = detail::executar({programa(), "-l"}, "", SCHEDULER_TIMEOUT);
        if (s.status == 0)
            return s.out;
        // A user without a table yet: crontab says so and ends with a failure.
        if (ascii_lower(s.err).find("no crontab") != std::string::npos)
            return {};
        throw SchedulerError(SchedulerError::Kind::Refused, schtasks::detalhe(s.out, s.err));
    }

    static void escrever(const std::string &table) {
        const detail::Saida s = detail::executar({programa(), "-"}, table, SCHEDULER_TIMEOUT);
        if (s.status != 0)
            throw SchedulerError(SchedulerError::Kind::Refused, schtasks::detalhe(s.out, s.err));
    }
};

} // namespace

std::unique_ptr<Scheduler> system_scheduler() { return std::make_unique<CrontabScheduler>(); }

#endif

} // namespace morvelta::platform
