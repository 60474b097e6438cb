// Windows: the installer the updater tests serve. It writes its arguments, one a line, to the
// file named as itself plus ".args" (through a temporary name, so a reader never sees half of
// it) and ends.

#include <cstdio>
#include <filesystem>
#include <string>
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0)
        return 1;
    const std::filesystem::path out = std::wstring(self) + L".args";
    const std::filesystem::path tmp = std::wstring(self) + L".args.tmp";
    std::FILE *f = _wfopen(tmp.c_str(), L"wb");
    if (f == nullptr)
        return 1;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path a(argv[i]);
        const std::u8string u = a.u8string();
        std::fwrite(u.data(), 1, u.size(), f);
        std::fputc('\n', f);
    }
    std::fclose(f);
    return MoveFileExW(tmp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
