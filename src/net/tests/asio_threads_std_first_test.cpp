// The other half of asio_threads_test.cpp: Asio read after the standard thread headers (which
// bring in <pthread.h> on mingw-w64).

// clang-format off
#include <mutex>
#include <thread>
#include <asio/io_context.hpp>
// clang-format on
#include <string>
#include <typeinfo>

namespace morvelta::net::testing {

std::string asio_thread_class_after_std_headers() { return typeid(asio::detail::thread).name(); }

} // namespace morvelta::net::testing
