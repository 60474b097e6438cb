#pragma once
// Windows: the tests' stand-in for the system scheduler. It keeps the tasks as crontab lines in
// one file, as the Linux tests' crontab stand-in (fake_crontab.sh) does, so the same tests read
// the same table on both systems; the lines are made by the scheduler layer's own pure
// functions. Under Linux the real crontab layer runs against fake_crontab.sh instead.

#include "common/calendar_time.h"
#include "platform/scheduler.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace morvelta::agendamento::testing {

class TableScheduler final : public platform::Scheduler {
  public:
    explicit TableScheduler(std::filesystem::path table) : m_table(std::move(table)) {}

    bool command_fits(const platform::TaskCommand &) const override { return true; }
    void create(const std::string &name, const platform::TaskCommand &cmd,
                const platform::TaskSchedule &when) override {
        write(platform::cron::substituir(read(), name, platform::cron::linha(name, cmd, when)));
    }
    void remove(const std::string &name) override {
        const std::string t = read();
        if (platform::cron::encontrar(t, name))
            write(platform::cron::substituir(t, name, ""));
    }
    std::optional<platform::TaskState> query(const std::string &name) override {
        const auto line = platform::cron::encontrar(read(), name);
        if (!line)
            return std::nullopt;
        // As the Linux layer answers: the line's next moment in local time.
        const auto next = platform::cron::proxima(*line, std::chrono::system_clock::now());
        if (!next)
            return platform::TaskState{"N/A", "Expirada"};
        const std::tm tm = local_tm(std::chrono::system_clock::to_time_t(*next));
        char buf[32];
        std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
        return platform::TaskState{buf, "Pronto"};
    }
    void run_now(const std::string &name, const platform::TaskCommand &) override {
        if (!platform::cron::encontrar(read(), name))
            throw platform::SchedulerError(platform::SchedulerError::Kind::Refused,
                                           "a tarefa " + name + " nao existe");
    }

  private:
    std::string read() const {
        std::ifstream in(m_table, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string &t) const { std::ofstream(m_table, std::ios::binary) << t; }

    std::filesystem::path m_table;
};

} // namespace morvelta::agendamento::testing
