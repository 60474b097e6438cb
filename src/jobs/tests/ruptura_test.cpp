#include "jobs/ruptura.h"

#include <gtest/gtest.h>

namespace morvelta::jobs {
namespace {

TEST(Ruptura, ThresholdOfTheForm) {
    struct Case {
        std::optional<std::string> in;
        std::int64_t out;
    } cases[] = {
        {std::nullopt, 5}, {"", 5},      {"abc", 5},   {"0", 0},   {" 12 ", 12},
        {"+7", 7},         {"-3", -3},   {"+-3", 5},   {"4.5", 5}, {"1e2", 5},
        {"--1", 5},        {"10abc", 5}, {"\t8\n", 8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(limite_do_formulario(c.in), c.out) << c.in.value_or("(nada)");
}

} // namespace
} // namespace morvelta::jobs
