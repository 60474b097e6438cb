#include "common/tests/support.h"
#include "platform/desktop.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvelta::platform {
namespace {

// The Linux layer's opener (xdg-open) is a program started without a shell; Windows hands the
// target to the shell's "open" action, which has no stand-in to observe.
#ifndef _WIN32

namespace fs = std::filesystem;

// A stand-in opener: writes each argument on a line of `out`, then exits with `code`.
class FakeOpener : public ::testing::Test {
  protected:
    FakeOpener() {
        dir = fs::temp_directory_path() /
              ("mv_desktop_" + std::to_string(morvelta::test_support::process_id()));
        fs::create_directories(dir);
        out = dir / "args.txt";
    }
    ~FakeOpener() override { fs::remove_all(dir); }

    std::string script(int code) {
        const fs::path p = dir / ("opener" + std::to_string(code));
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                         << out.string() << "'\nexit " << code << "\n";
        ::chmod(p.c_str(), 0700);
        return p.string();
    }
    std::string received() const {
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir, out;
};

TEST_F(FakeOpener, TheTargetIsOneArgumentNeverReadByAShell) {
    const std::string target = "http://127.0.0.1:5050/?a=1&b=2; touch x $(id) `id`";
    const DesktopOpen r = run_opener(script(0), target);
    EXPECT_TRUE(r.opened());
    EXPECT_EQ(received(), target + "\n");
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(FakeOpener, OutcomesTellRefusalFromNotStarting) {
    const DesktopOpen refused = run_opener(script(4), "http://127.0.0.1:5050");
    EXPECT_EQ(refused.outcome, DesktopOpen::Outcome::Refused);
    EXPECT_FALSE(refused.opened());

    const DesktopOpen missing = run_opener((dir / "no-such-opener").string(), "x");
    EXPECT_EQ(missing.outcome, DesktopOpen::Outcome::NotStarted);
    EXPECT_FALSE(missing.reason.empty());
}

#endif // _WIN32

} // namespace
} // namespace morvelta::platform
