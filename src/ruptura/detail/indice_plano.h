#pragma once
// An index from texts to positions in a list the caller keeps (records in reading order): one
// flat table of slots probed in a line, each slot holding the text's hash and the position, so
// a lookup touches one cache line of the table and the caller's key only when the hashes agree.
// A node-based map keyed by views into scattered strings costs a pointer chase per probe.

#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace morvelta::ruptura::detail {

class IndicePlano {
  public:
    /// Room for `n` texts without growing.
    void reservar(std::size_t n) {
        if (n * 2 > m_slots.size())
            refazer(std::bit_ceil(std::max<std::size_t>(16, n * 2)));
    }

    std::size_t size() const { return m_n; }

    /// The position of `texto` when it is known; else `nova`, which is recorded as its
    /// position (the caller appends its record there). `chave_de(i)` is the text at position i.
    template <class ChaveDe>
    std::uint32_t achar_ou_inserir(std::string_view texto, std::uint32_t nova, ChaveDe &&chave_de) {
        if ((m_n + 1) * 2 > m_slots.size())
            refazer(std::max<std::size_t>(16, m_slots.size() * 2));
        const auto h = static_cast<std::uint32_t>(std::hash<std::string_view>{}(texto));
        const std::size_t mascara = m_slots.size() - 1;
        for (std::size_t i = h & mascara;; i = (i + 1) & mascara) {
            const std::uint64_t s = m_slots[i];
            if (s == 0) {
                m_slots[i] = (static_cast<std::uint64_t>(h) << 32) | (std::uint64_t{nova} + 1);
                ++m_n;
                return nova;
            }
            const auto pos = static_cast<std::uint32_t>(s & 0xFFFFFFFFu) - 1;
            if (static_cast<std::uint32_t>(s >> 32) == h && chave_de(pos) == texto)
                return pos;
        }
    }

    /// The position of `texto`, or -1 when it is not known.
    template <class ChaveDe> std::int64_t achar(std::string_view texto, ChaveDe &&chave_de) const {
        if (m_slots.empty())
            return -1;
        const auto h = static_cast<std::uint32_t>(std::hash<std::string_view>{}(texto));
        const std::size_t mascara = m_slots.size() - 1;
        for (std::size_t i = h & mascara;; i = (i + 1) & mascara) {
            const std::uint64_t s = m_slots[i];
            if (s == 0)
                return -1;
            const auto pos = static_cast<std::uint32_t>(s & 0xFFFFFFFFu) - 1;
            if (static_cast<std::uint32_t>(s >> 32) == h && chave_de(pos) == texto)
                return pos;
        }
    }

  private:
    void refazer(std::size_t tamanho) {
        std::vector<std::uint64_t> antigos(tamanho, 0);
        antigos.swap(m_slots);
        const std::size_t mascara = tamanho - 1;
        for (const std::uint64_t s : antigos) {
            if (s == 0)
                continue;
            std::size_t i = static_cast<std::uint32_t>(s >> 32) & mascara;
            while (m_slots[i] != 0)
                i = (i + 1) & mascara;
            m_slots[i] = s;
        }
    }

    std::vector<std::uint64_t> m_slots; // 0: empty; else hash << 32 | (position + 1)
    std::size_t m_n = 0;
};

} // namespace morvelta::ruptura::detail
