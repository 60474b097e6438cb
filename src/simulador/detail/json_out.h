/*
 * Appends JSON text to one growing string as the calls come, so the caller's call order is the
 * document's order. Each value passes through pre_value, which decides whether a comma is due from
 * two pieces of state: a stack with one flag per open container, and a mark left by key. Nothing
 * checks the nesting: the caller pairs each opening with its closing call, writes a key before
 * each object member, and calls take last.
 */
#pragma once
// A minimal streaming JSON writer for the simulator's hot answers (order lists and details):
// a store of 20,000 orders renders every document on demand, and building a DOM per answer
// costs ten times more than writing the text straight away.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::simulador::detail {

class JsonOut {
  public:
    JsonOut() { m_s.reserve(4096); }

    JsonOut &obj() { return open('{'); }
    JsonOut &end_obj() { return close('}'); }
    JsonOut &arr() { return open('['); }
    JsonOut &end_arr() { return close(']'); }

    JsonOut &key(std::string_view k) {
        comma();
        quote(k);
        m_s.push_back(':');
        // The comma was settled before the key, so the value that follows must not write another.
        m_after_key = true;
        return *this;
    }

    JsonOut &str(std::string_view v) {
        pre_value();
        quote(v);
        return *this;
    }
    JsonOut &num(std::int64_t v) {
        pre_value();
        char buf[24];
        // The longest 64-bit value, with its sign, takes 20 characters, so the buffer holds any
        // result and the error code can be ignored.
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
        (void)ec;
        m_s.append(buf, p);
        return *this;
    }
    JsonOut &num(int v) { return num(static_cast<std::int64_t>(v)); }
    JsonOut &dbl(double v) {
        pre_value();
        char buf[32];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
        (void)ec;
        std::string_view text(buf, static_cast<std::size_t>(p - buf));
        m_s.append(text);
        // to_chars gives the shortest text that reads back as the same double, so 5.0 comes out as
        // "5"; ".0" is added to keep it a real number for readers that tell the two apart.
        if (text.find_first_of(".eE") == std::string_view::npos)
            m_s.append(".0");
        return *this;
    }
    JsonOut &boolean(bool v) {
        pre_value();
        m_s.append(v ? "true" : "false");
        return *this;
    }
    JsonOut &null() {
        pre_value();
        m_s.append("null");
        return *this;
    }
    /// Writes already serialised JSON as one value.
    JsonOut &raw(std::string_view json) {
        // The text goes in unparsed and unescaped, so it must be exactly one complete JSON value.
        pre_value();
        m_s.append(json);
        return *this;
    }
    /// A text value, or null when `is_null`.
    JsonOut &str_or_null(std::string_view v, bool is_null) { return is_null ? null() : str(v); }

    // key + value shorthands
    JsonOut &kv(std::string_view k, std::string_view v) { return key(k).str(v); }
    // Without this overload a string literal would pick the bool one, since pointer to bool is a
    // built-in conversion and beats the one to string_view.
    JsonOut &kv(std::string_view k, const char *v) { return key(k).str(v); }
    JsonOut &kv(std::string_view k, const std::string &v) { return key(k).str(v); }
    JsonOut &kv(std::string_view k, std::int64_t v) { return key(k).num(v); }
    JsonOut &kv(std::string_view k, int v) { return key(k).num(v); }
    JsonOut &kv(std::string_view k, bool v) { return key(k).boolean(v); }
    JsonOut &kv_null(std::string_view k) { return key(k).null(); }

    std::string take() { return std::move(m_s); }

  private:
    JsonOut &open(char c) {
        pre_value();
        m_s.push_back(c);
        // The container first counts as an element of its parent in pre_value; only then does its
        // own flag go on the stack.
        m_first.push_back(true);
        return *this;
    }
    JsonOut &close(char c) {
        m_s.push_back(c);
        // Needs a matching open: popping an empty stack is undefined.
        m_first.pop_back();
        return *this;
    }
    // In {"a":1,"b":2} the flag is true at "a", so no comma is written and it turns false; at "b"
    // it is false and the comma goes in. At top level there is no flag and no comma.
    void comma() {
        if (m_first.empty())
            return;
        if (!m_first.back())
            m_s.push_back(',');
        m_first.back() = false;
    }
    void pre_value() {
        if (m_after_key) {
            m_after_key = false;
            return;
        }
        comma();
    }
    void quote(std::string_view v) {
        static const char *HEX = "0123456789abcdef";
        m_s.push_back('"');
        for (char ch : v) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                m_s.append("\\\"");
                break;
            case '\\':
                m_s.append("\\\\");
                break;
            case '\n':
                m_s.append("\\n");
                break;
            case '\r':
                m_s.append("\\r");
                break;
            case '\t':
                m_s.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    m_s.append("\\u00");
                    m_s.push_back(HEX[c >> 4]);
                    m_s.push_back(HEX[c & 15]);
                } else {
                    m_s.push_back(ch);
                }
            }
        }
        m_s.push_back('"');
    }

    std::string m_s;
    std::vector<bool> m_first;
    bool m_after_key = false;
};

} // namespace morvelta::simulador::detail
