#pragma once
// The raw deflate data of one zip entry inflated block by block with zlib. A big entry (a
// worksheet or the shared strings of a large export) is inflated ahead of its reader by a second
// thread, so zlib and the XML scanner run at once: inflating is a third of the reading, and the
// reader's own work the rest.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

struct zip_file;

namespace morvelta::sheets::detail {

class InfladorDeEntrada {
  public:
    /// The most bytes of one block.
    static constexpr std::size_t BLOCO = 256 * 1024;
    /// The bytes taken before the second thread starts: a reader that stops within the first
    /// rows of a sheet has never had more inflated than it took.
    static constexpr std::uint64_t LIMIAR = 1024 * 1024;

    /// `f`: the entry opened for its compressed data; `tamanho`: the inflated size the
    /// directory states, past which nothing is inflated (but one byte, to see that it lies).
    InfladorDeEntrada(zip_file *f, std::uint64_t tamanho);
    ~InfladorDeEntrada();
    InfladorDeEntrada(const InfladorDeEntrada &) = delete;
    InfladorDeEntrada &operator=(const InfladorDeEntrada &) = delete;

    /// The next block, valid until the next call; empty once the stream has ended; nothing when
    /// the data are broken (unreadable, cut short or not deflate).
    std::optional<std::string_view> proximo();
    /// The CRC-32 of every block returned so far.
    std::uint32_t crc() const { return m_crc; }
    /// Bytes inflated ahead and never returned (they count as inflated all the same).
    std::uint64_t adiantados();

  private:
    struct Bloco {
        std::unique_ptr<char[]> dados;
        std::size_t n = 0;
        bool ok = true, fim = false;
        std::uint32_t crc = 0; // of the entry up to this block's end
    };
    struct Fluxo; // zlib's state

    bool inflar(Bloco &b); // one block; false when the data are broken
    void trabalhar();
    void parar();

    zip_file *m_f;
    std::uint64_t m_tamanho, m_saida = 0, m_tomados = 0;
    std::unique_ptr<Fluxo> m_z;
    std::vector<unsigned char> m_entrada;
    std::uint32_t m_crc = 0;
    bool m_fim = false; // the last block was returned

    Bloco m_atual; // the block last returned
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Bloco> m_prontos, m_livres;
    bool m_parar = false; // the second thread is to stop, or could not start
    std::thread m_thread;
};

} // namespace morvelta::sheets::detail
