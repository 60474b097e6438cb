#include "common/paths.h"
#include "common/request_log.h"
#include "support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace morvelta;

// Request threads write at the same time: each line reaches standard error whole, never with
// another line inside it or two lines run together.
TEST(RequestLog, LinesFromManyThreadsStayWhole) {
    test_support::TempDir dir;
    const auto file = dir.path() / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    std::FILE *f = open_file(file, "wb");
    ASSERT_NE(f, nullptr);
    ::dup2(::fileno(f), STDERR_FILENO);
    std::fclose(f);
    constexpr int THREADS = 8, LINES = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < LINES; ++i)
                write_request_log("127.0.0.1 - - [x] \"GET /api/job/" + std::to_string(t) + "-" +
                                  std::to_string(i) + " HTTP/1.1\" 200 -");
        });
    for (auto &th : threads)
        th.join();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::ifstream in(file);
    const std::regex whole(R"(127\.0\.0\.1 - - \[x\] "GET /api/job/\d+-\d+ HTTP/1\.1" 200 -)");
    int lines = 0, broken = 0;
    for (std::string line; std::getline(in, line); ++lines)
        if (!std::regex_match(line, whole))
            ++broken;
    EXPECT_EQ(lines, THREADS * LINES);
    EXPECT_EQ(broken, 0);
}
