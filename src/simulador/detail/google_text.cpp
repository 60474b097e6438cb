/*
 * Checks and rewrites text byte by byte, with no notion of characters: a letter of two UTF-8 bytes
 * becomes two escapes. One unreserved set decides both what form_escape leaves alone and what
 * fully_encoded accepts bare, so non-empty output of the first passes the second. Base64 and
 * SHA-256 come from libsodium, and s256_challenge hashes first and then encodes the raw digest
 * through b64url.
 */
#include "simulador/detail/google_text.h"

#include <sodium.h>

namespace morvelta::simulador::detail {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool fully_encoded(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both hex digits must exist before they are read: in "a%4" the '%' is at 1, and 1 + 2
            // reaches the size 3, so the text is refused.
            if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2]))
                return false;
            i += 2;
        } else if (!is_unreserved(s[i])) {
            return false;
        }
    }
    return !s.empty();
}

std::string form_escape(std::string_view s) {
    static const char *HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        if (is_unreserved(ch)) {
            out.push_back(ch);
            continue;
        }
        // Bytes above 0x7F may be negative as char and would index outside HEX; as unsigned, 0xC3
        // splits into 12 and 3 and gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        out.push_back('%');
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 15]);
    }
    return out;
}

std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto end = s.find(' ', at);
        const std::string_view part =
            s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!part.empty())
            out.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return out;
}

std::string b64url(std::string_view bytes) {
    constexpr int VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), VARIANT), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                      bytes.size(), VARIANT);
    // libsodium's encoded length counts the closing NUL, which must not stay in the string.
    out.resize(out.find('\0'));
    return out;
}

std::string b64url_decode(std::string_view s) {
    // Decoding never yields more bytes than there were characters, so this size suffices; len then
    // trims it.
    std::string out(s.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), s.data(),
                          s.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return {};
    out.resize(len);
    return out;
}

std::string s256_challenge(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(verifier.data()),
                       verifier.size());
    return b64url(std::string_view(reinterpret_cast<const char *>(digest), sizeof digest));
}

} // namespace morvelta::simulador::detail
