// Asio picks the class of its internal threads when its configuration header is first read,
// and on mingw-w64 that answer changed with the headers read before it. This file reads Asio
// before any standard thread header; asio_threads_std_first_test.cpp reads it after them. Both
// must see the same classes, or one program holds two layouts of the loop's inline code.

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <string>
#include <typeinfo>

namespace morvelta::net::testing {
std::string asio_thread_class_after_std_headers();
} // namespace morvelta::net::testing

namespace {

TEST(AsioThreads, SameClassesWhicheverHeadersComeFirst) {
    EXPECT_EQ(typeid(asio::detail::thread).name(),
              morvelta::net::testing::asio_thread_class_after_std_headers());
}

} // namespace
