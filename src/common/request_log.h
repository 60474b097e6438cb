#pragma once
// The local server's request log: one line per request, written through one replaceable writer
// so that a filter (for example one that masks OAuth values) can wrap it.

#include <functional>
#include <string>

namespace morvelta {

using RequestLogWriter = std::function<void(const std::string &line)>;

/// Writes one request-log `line` (without its line end) through the current writer.
void write_request_log(const std::string &line);

/// The current writer; by default it writes the line and a line end to standard error.
RequestLogWriter request_log_writer();

/// Replaces the writer. A filter wraps the previous one:
/// `auto prev = request_log_writer(); set_request_log_writer([prev](auto& l) { prev(mask(l)); });`
/// An empty `writer` restores the default.
void set_request_log_writer(RequestLogWriter writer);

} // namespace morvelta
