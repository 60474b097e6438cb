#include "common/tests/support.h"
#include "platform/detached.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvelta::platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The system's command interpreter, started detached, writes a file: the program ran with
// its arguments, and the start did not wait for it.
TEST(DetachedStartWindows, StartsTheProgramWithItsArgumentsWithoutWaiting) {
    test_support::TempDir dir;
    const fs::path marca = dir.path() / "marca.txt";
    wchar_t system_dir[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system_dir, MAX_PATH), 0u);
    const auto before = std::chrono::steady_clock::now();
    start_detached(fs::path(system_dir) / L"cmd.exe", {"/c", "echo ok> " + marca.string()});
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string got;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(marca);
        if (std::getline(in, got) && !got.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(got.substr(0, 2), "ok");
}

TEST(DetachedStartWindows, AMissingProgramCarriesTheSystemsText) {
    test_support::TempDir dir;
    try {
        start_detached(dir.path() / "nao-existe.exe", {});
        ADD_FAILURE() << "started a missing file";
    } catch (const std::runtime_error &e) {
        EXPECT_GT(std::string(e.what()).size(), 5u) << e.what();
    }
}
#else

// A program that reports, through a named pipe, its arguments, its session, whether it
// still holds a descriptor the test left open without close-on-exec, and its standard input.
class DetachedStart : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mv-detached-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        dir = tmpl;
        fifo = dir / "report";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        leaked = ::open("/dev/null", O_RDONLY); // inheritable on purpose
        program = dir / "relata";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                                  "  printf 'sid=%s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                  "  if [ -e /proc/$$/fd/"
                               << leaked
                               << " ]; then echo leaked=yes; else echo leaked=no; fi\n"
                                  "  printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
                                  "} > '"
                               << fifo.string() << "'\n";
        ::chmod(program.c_str(), 0600);
    }
    void TearDown() override {
        ::close(reader);
        ::close(leaked);
        fs::remove_all(dir);
    }

    // Everything the program wrote, once it closes the pipe (at most 20 s).
    std::string report() {
        std::string out;
        for (;;) {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return out + "(no answer)";
            char buf[512];
            ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0)
                out.append(buf, static_cast<std::size_t>(n));
            else if (n == 0)
                return out;
            else if (errno != EAGAIN)
                return out + "(read failed)";
        }
    }

    fs::path dir, fifo, program;
    int reader = -1, leaked = -1;
};

TEST_F(DetachedStart, RunsInItsOwnSessionWithNothingInherited) {
    make_user_executable(program);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u); // u+x added, the rest kept

    const auto before = std::chrono::steady_clock::now();
    start_detached(program, {"/SILENT", "dois argumentos"});
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    const std::string got = report();
    const std::string sid_line = "sid=";
    const auto at = got.find(sid_line);
    ASSERT_NE(at, std::string::npos) << got;
    const long sid = std::stol(got.substr(at + sid_line.size()));
    EXPECT_NE(sid, static_cast<long>(::getsid(0))) << got; // a session of its own
    EXPECT_EQ(got, "arg=/SILENT\narg=dois argumentos\nsid=" + std::to_string(sid) +
                       "\nleaked=no\nstdin=/dev/null\n");
}

TEST_F(DetachedStart, FailuresToStartCarryTheSystemsText) {
    // Not executable yet.
    try {
        start_detached(program, {});
        ADD_FAILURE() << "started a file that is not executable";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
    }
    try {
        start_detached(dir / "nao-existe", {});
        ADD_FAILURE() << "started a missing file";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

#endif // _WIN32

} // namespace
} // namespace morvelta::platform
