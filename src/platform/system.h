#pragma once
// What the program asks of the system about itself: where its executable lies, its command
// line as UTF-8, whether a folder takes new files, and sending its output to a log file.

#include <filesystem>
#include <string>
#include <vector>

namespace morvelta::platform {

/// The running program's executable, absolute; empty when the system does not say.
std::filesystem::path executable_path();

/// The command line's arguments after the program's name, in UTF-8. Windows hands `argv` in
/// the ANSI code page, which cannot hold every folder name, so there the wide command line is
/// read instead; Linux passes `argv` through.
std::vector<std::string> utf8_arguments(int argc, char **argv);

/// Whether this user may create files in `dir`.
bool writable_dir(const std::filesystem::path &dir);

/// Makes standard output reach its terminal or file line by line (Windows' C runtime has no
/// line buffering: there it is unbuffered).
void set_output_line_buffered();

/// Appends standard output and standard error to `file` from now on; false when it cannot be
/// opened (the streams are left as they were).
bool redirect_output(const std::filesystem::path &file);

} // namespace morvelta::platform
