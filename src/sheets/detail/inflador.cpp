/*
 * Inflates a zip entry's raw deflate data block by block, in the reader's thread at first and in a
 * second one once enough has been taken. Blocks then circulate: empty ones go through `m_livres`
 * to the worker, full ones through `m_prontos` to `proximo`, and `m_atual` stays with the reader.
 * The mutex guards the queues between the threads; zlib's state and the compressed input belong to
 * whichever thread is inflating.
 */
#include "sheets/detail/inflador.h"

#include <algorithm>
#include <libdeflate.h>
#include <new>
#include <system_error>
#include <zip.h>
#include <zlib.h>

namespace morvelta::sheets::detail {

struct InfladorDeEntrada::Fluxo {
    z_stream zs{};
    std::uint32_t crc = 0; // of every block inflated
    ~Fluxo() { inflateEnd(&zs); }
};

namespace {

// Blocks the second thread may hold inflated ahead of the reader, besides the reader's own.
constexpr int ADIANTE = 2;

} // namespace

InfladorDeEntrada::InfladorDeEntrada(zip_file *f, std::uint64_t tamanho)
    : m_f(f), m_tamanho(tamanho), m_z(std::make_unique<Fluxo>()), m_entrada(64 * 1024) {
    // Negative window bits mean raw deflate, without zlib's header and checksum, which is why the
    // CRC is computed here.
    if (inflateInit2(&m_z->zs, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    m_atual.dados = std::make_unique<char[]>(BLOCO);
}

InfladorDeEntrada::~InfladorDeEntrada() { parar(); }

void InfladorDeEntrada::parar() {
    {
        // Set under the lock so that the worker cannot miss the wake-up between testing the flag
        // and going to sleep.
        const std::lock_guard<std::mutex> l(m_mutex);
        m_parar = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::uint64_t InfladorDeEntrada::adiantados() {
    // Joining first lets the queue be read without the lock. Call this only when done reading, as
    // `proximo` would not return the blocks left there.
    parar();
    std::uint64_t n = 0;
    for (const Bloco &b : m_prontos)
        n += b.n;
    return n;
}

bool InfladorDeEntrada::inflar(Bloco &b) {
    z_stream &zs = m_z->zs;
    b.n = 0;
    b.ok = m_saida <= m_tamanho;
    b.fim = false;
    if (!b.ok)
        return false;
    zs.next_out = reinterpret_cast<Bytef *>(b.dados.get());
    // For a stated size of 100 already reached, one byte of room remains: a stream that ends there
    // adds nothing, and a longer one yields byte 101, after which the next call fails.
    zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(BLOCO, m_tamanho - m_saida + 1));
    while (zs.avail_out > 0 && !b.fim) {
        if (zs.avail_in == 0) {
            const zip_int64_t n = zip_fread(m_f, m_entrada.data(), m_entrada.size());
            if (n <= 0)
                return b.ok = false; // unreadable, or the data end before the stream
            zs.next_in = m_entrada.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            b.fim = true;
        else if (rc != Z_OK)
            return b.ok = false;
    }
    b.n = static_cast<std::size_t>(reinterpret_cast<char *>(zs.next_out) - b.dados.get());
    m_saida += b.n;
    m_z->crc = libdeflate_crc32(m_z->crc, b.dados.get(), b.n);
    return true;
}

void InfladorDeEntrada::trabalhar() {
    for (;;) {
        Bloco b;
        {
            std::unique_lock<std::mutex> l(m_mutex);
            m_cv.wait(l, [&] { return m_parar || !m_livres.empty(); });
            if (m_parar)
                return;
            b = std::move(m_livres.front());
            m_livres.pop_front();
        }
        // Runs outside the lock, so the reader can take finished blocks meanwhile.
        const bool acabou = !inflar(b) || b.fim;
        const std::uint32_t crc = m_z->crc;
        {
            const std::lock_guard<std::mutex> l(m_mutex);
            m_prontos.push_back(std::move(b));
            // The worker's running CRC is ahead of the reader, so each block carries its own.
            m_prontos.back().crc = crc;
        }
        m_cv.notify_all();
        if (acabou)
            return;
    }
}

std::optional<std::string_view> InfladorDeEntrada::proximo() {
    if (m_fim)
        return std::string_view();
    if (!m_thread.joinable() && m_tomados >= LIMIAR && !m_parar) {
        try {
            // With the reader's own block, three at most are in use.
            for (int i = 0; i < ADIANTE; ++i)
                m_livres.push_back({std::make_unique<char[]>(BLOCO)});
            m_thread = std::thread([this] { trabalhar(); });
        } catch (const std::system_error &) {
            m_parar = true; // no second thread: go on in this one
        }
    }
    if (m_thread.joinable()) {
        std::unique_lock<std::mutex> l(m_mutex);
        m_cv.wait(l, [&] { return !m_prontos.empty(); });
        // The reader's previous block is given back for reuse, which ends the life of the view
        // returned before.
        m_livres.push_back(std::move(m_atual));
        m_atual = std::move(m_prontos.front());
        m_prontos.pop_front();
        l.unlock();
        m_cv.notify_all();
        m_crc = m_atual.crc;
    } else {
        inflar(m_atual);
        m_crc = m_z->crc;
    }
    if (!m_atual.ok)
        return std::nullopt;
    m_tomados += m_atual.n;
    m_fim = m_atual.fim;
    return std::string_view(m_atual.dados.get(), m_atual.n);
}

} // namespace morvelta::sheets::detail
