#ifdef _WIN32
// Windows layer of the per-user protection: the Data Protection API of the current user.
// The protected bytes travel as `PROTECTED_PREFIX` followed by their Base64.

#include "platform/detail/win_text.h"
#include "platform/protect.h"

#include <cstring>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <vector>
// clang-format off
#include <windows.h> // before dpapi.h, which uses its macros and types
#include <dpapi.h>
// clang-format on

namespace morvelta::platform {

namespace {

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

std::string last_error_text() { return detail::system_message(GetLastError()); }

/// Frees the output buffer that DPAPI allocates with LocalAlloc.
struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob() {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

void ensure_sodium() {
    if (sodium_init() < 0)
        fail("nao foi possivel iniciar a biblioteca de criptografia");
}

} // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(PROTECTED_PREFIX); }

std::string protect_data(std::string_view plain) {
    ensure_sodium();
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE *>(const_cast<char *>(plain.data()))};
    LocalBlob out;
    if (!CryptProtectData(&in, L"Morvelta", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob))
        fail("nao foi possivel proteger o dado: " + last_error_text());
    std::string b64(sodium_base64_ENCODED_LEN(out.blob.cbData, sodium_base64_VARIANT_ORIGINAL),
                    '\0');
    sodium_bin2base64(b64.data(), b64.size(), out.blob.pbData, out.blob.cbData,
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(PROTECTED_PREFIX) + b64;
}

std::string unprotect_data(std::string_view stored) {
    if (!is_protected(stored))
        fail("dado protegido sem o marcador esperado");
    ensure_sodium();
    std::string_view b64 = stored.substr(PROTECTED_PREFIX.size());
    std::vector<unsigned char> bin(b64.size() / 4 * 3 + 3);
    size_t len = 0;
    if (sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        fail("dado protegido invalido (Base64)");
    DATA_BLOB in{static_cast<DWORD>(len), bin.data()};
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob))
        fail("nao foi possivel abrir o dado protegido (outro usuario do Windows?): " +
             last_error_text());
    return std::string(reinterpret_cast<const char *>(out.blob.pbData), out.blob.cbData);
}

} // namespace morvelta::platform
#endif
