#include "common/request_log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace morvelta {
namespace {

// The line and its end leave in one call, which holds the stream's lock for all of it: request
// threads write at the same time, and with two calls another thread's line could land between
// a line and its end.
void write_to_stderr(const std::string &line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

std::mutex &writer_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const RequestLogWriter> &current_writer() {
    static std::shared_ptr<const RequestLogWriter> w =
        std::make_shared<const RequestLogWriter>(write_to_stderr);
    return w;
}

std::shared_ptr<const RequestLogWriter> snapshot() {
    std::lock_guard lock(writer_mutex());
    return current_writer();
}

} // namespace

void write_request_log(const std::string &line) {
    // Called on request threads; the writer itself runs outside the lock so a slow filter never
    // serialises the server.
    (*snapshot())(line);
}

RequestLogWriter request_log_writer() { return *snapshot(); }

void set_request_log_writer(RequestLogWriter writer) {
    auto next = std::make_shared<const RequestLogWriter>(
        writer ? std::move(writer) : RequestLogWriter(write_to_stderr));
    std::lock_guard lock(writer_mutex());
    current_writer() = std::move(next);
}

} // namespace morvelta
