#include "common/paths.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace morvelta {

std::FILE *create_new_file(const std::filesystem::path &p) {
#ifdef _WIN32
    const int fd =
        ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::_fdopen(fd, "wb");
    if (f == nullptr)
        ::_close(fd);
#else
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, "wb");
    if (f == nullptr)
        ::close(fd);
#endif
    return f;
}

} // namespace morvelta
