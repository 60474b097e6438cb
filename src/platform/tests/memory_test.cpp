#include "platform/memory.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace morvelta::platform {
namespace {

[[maybe_unused]] long rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

#if defined(__GLIBC__)
// What a job leaves: on a thread of its own, 128 MB in small blocks of which one in 64 stays
// alive, so the freed pages lie between live blocks and no arena shrinks by itself. Giving the
// memory back must return most of it.
TEST(Memory, FreedPagesBetweenLiveBlocksGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator replaces glibc's: nothing for the seam to trim";
#endif
    limitar_arenas();
    std::vector<std::unique_ptr<char[]>> kept;
    std::thread([&] {
        constexpr std::size_t BLOCK = 1024;
        std::vector<std::unique_ptr<char[]>> all;
        for (std::size_t i = 0; i < 128 * 1024; ++i) {
            all.emplace_back(new char[BLOCK]);
            std::fill_n(all.back().get(), BLOCK, static_cast<char>(i));
        }
        for (std::size_t i = 0; i < all.size(); i += 64)
            kept.push_back(std::move(all[i]));
    }).join();
    const long before = rss_kb();
    devolver_memoria_livre();
    const long after = rss_kb();
    EXPECT_GT(before - after, 64 * 1024) << "before " << before << " kB, after " << after << " kB";
}
#endif

} // namespace
} // namespace morvelta::platform
