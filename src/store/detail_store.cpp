#include "store/detail_store.h"

#include "store/clients.h"
#include "store/db.h"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <zlib.h>

namespace morvelta::store {

namespace fs = std::filesystem;

namespace {

/// The first byte of every kept form; another value is a form this version does not read.
constexpr char PACK_FORMAT = '1';

/// A kept detail never inflates past this: a damaged row cannot exhaust memory.
constexpr std::size_t MAX_UNPACKED = 16u << 20;

/// Deflate's preset dictionary: words that details often hold. A single detail is a few
/// hundred bytes, too short for deflate to learn them from itself. Changing it makes every kept
/// form unreadable: change PACK_FORMAT with it.
constexpr std::string_view DICTIONARY =
    "Pedido cancelado Pagamento recusado Pagamento falhou Outro motivo Alto risco Suspeita "
    "approved denied Clearsale Konduto Cybersource "
    "google cpc organic facebook paid-social instagram social newsletter email "
    "@gmail.com @hotmail.com @outlook.com @yahoo.com.br @exemplo.com.br .com.br "
    "Camiseta Tenis Vestido Calca Kit Tamanho Cor: P / M / G / GG / Preto Branco Azul ";

// ---- The kept form: the detail's fields in a fixed order, then deflated. Texts are a length
// ---- and their bytes, whole numbers a zigzag varint, prices their IEEE 754 bits, the six
// ---- flags one byte. Decoding checks every length against what is left.

void put_varint(std::string &out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void put_int(std::string &out, std::int64_t v) {
    put_varint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

void put_text(std::string &out, const std::string &t) {
    put_varint(out, t.size());
    out += t;
}

void put_double(std::string &out, double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

std::string encode(const LegacyDetail &d) {
    std::string out;
    out.reserve(256);
    for (const std::string *t :
         {&d.s, &d.m, &d.c, &d.user_id, &d.email, &d.nome_cliente, &d.motivo_perda, &d.fraude_tipo,
          &d.af_status, &d.af_score, &d.af_provider})
        put_text(out, *t);
    out.push_back(static_cast<char>((d.aprovado ? 1 : 0) | (d.capturado ? 2 : 0) |
                                    (d.perdido ? 4 : 0) | (d.is_fraude ? 8 : 0)));
    put_int(out, d.sinais_count);
    put_varint(out, d.items.size());
    for (const LegacyItem &it : d.items) {
        for (const std::string *t : {&it.nome, &it.ref, &it.sku_id, &it.product_id, &it.variacao})
            put_text(out, *t);
        put_int(out, it.qtd);
        put_double(out, it.preco_unit);
    }
    return out;
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : m_in(bytes) {}
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const auto b = static_cast<unsigned char>(byte());
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0)
                return v;
        }
        throw std::runtime_error("numero ilegivel");
    }
    std::int64_t integer() {
        const std::uint64_t z = varint();
        return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
    }
    std::string text() {
        const std::uint64_t n = varint();
        if (n > m_in.size() - m_pos)
            throw std::runtime_error("texto alem do fim");
        std::string t(m_in.substr(m_pos, n));
        m_pos += n;
        return t;
    }
    double real() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(byte())) << (8 * i);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    char byte() {
        if (m_pos >= m_in.size())
            throw std::runtime_error("fim antes da hora");
        return m_in[m_pos++];
    }
    bool at_end() const { return m_pos == m_in.size(); }
    std::size_t left() const { return m_in.size() - m_pos; }

  private:
    std::string_view m_in;
    std::size_t m_pos = 0;
};

LegacyDetail decode(std::string_view bytes) {
    Reader r(bytes);
    LegacyDetail d;
    for (std::string *t : {&d.s, &d.m, &d.c, &d.user_id, &d.email, &d.nome_cliente, &d.motivo_perda,
                           &d.fraude_tipo, &d.af_status, &d.af_score, &d.af_provider})
        *t = r.text();
    const auto flags = static_cast<unsigned char>(r.byte());
    if (flags > 15)
        throw std::runtime_error("marcas desconhecidas");
    d.aprovado = (flags & 1) != 0;
    d.capturado = (flags & 2) != 0;
    d.perdido = (flags & 4) != 0;
    d.is_fraude = (flags & 8) != 0;
    d.sinais_count = r.integer();
    const std::uint64_t n = r.varint();
    if (n > r.left()) // every item takes more than one byte
        throw std::runtime_error("itens alem do fim");
    d.items.resize(n);
    for (LegacyItem &it : d.items) {
        for (std::string *t : {&it.nome, &it.ref, &it.sku_id, &it.product_id, &it.variacao})
            *t = r.text();
        it.qtd = r.integer();
        it.preco_unit = r.real();
    }
    if (!r.at_end())
        throw std::runtime_error("bytes a mais");
    return d;
}

std::string file_name(std::int64_t cid) {
    return "detalhes_cliente_" + std::to_string(cid) + ".db";
}

/// A connection to the kept details with their tables.
Connection open_details(const fs::path &file) {
    Connection conn(file);
    conn.exec("CREATE TABLE IF NOT EXISTS loja (chave TEXT PRIMARY KEY, valor TEXT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS detalhes ("
              "order_id TEXT PRIMARY KEY, "
              "mudanca TEXT NOT NULL, "
              "dados BLOB NOT NULL)");
    return conn;
}

std::int64_t size_of(const fs::path &f) {
    std::error_code ec;
    const auto n = fs::file_size(f, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

} // namespace

fs::path detail_store_file(std::int64_t cid) { return data_dir() / file_name(cid); }

DetailStoreSize detail_store_size(std::int64_t cid) {
    const fs::path file = detail_store_file(cid);
    DetailStoreSize out;
    if (!fs::exists(file))
        return out;
    {
        Connection conn = open_details(file);
        auto st = conn.prepare("SELECT COUNT(*) FROM detalhes");
        st.step();
        out.pedidos = st.integer(0);
    }
    out.bytes = size_of(file) + size_of(fs::path(file).concat("-journal"));
    return out;
}

void drop_detail_store(std::int64_t cid) {
    const fs::path file = detail_store_file(cid);
    std::error_code ec;
    if (fs::remove(file, ec) || !ec) {
        fs::remove(fs::path(file).concat("-journal"), ec);
        return;
    }
    // A file that cannot be removed now (on Windows, while a report has it open) is emptied
    // instead; what stays is an empty store that any identity reopens as its own.
    try {
        Connection conn = open_details(file);
        {
            Transaction tx(conn);
            conn.run("DELETE FROM detalhes");
            conn.run("DELETE FROM loja");
            tx.commit();
        }
        conn.exec("VACUUM");
    } catch (const std::exception &) {
        throw fs::filesystem_error("os pedidos guardados nao puderam ser apagados", file, ec);
    }
}

std::string pack_detail(const LegacyDetail &d) {
    const std::string raw = encode(d);
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib: deflateInit falhou");
    std::string out(1 + deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
    out[0] = PACK_FORMAT;
    int rc = deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(DICTIONARY.data()),
                                  static_cast<uInt>(DICTIONARY.size()));
    if (rc == Z_OK) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data() + 1);
        z.avail_out = static_cast<uInt>(out.size() - 1);
        rc = deflate(&z, Z_FINISH);
    }
    const std::size_t written = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("zlib: deflate falhou (" + std::to_string(rc) + ")");
    out.resize(1 + written);
    return out;
}

LegacyDetail unpack_detail(std::string_view packed) {
    if (packed.empty() || packed[0] != PACK_FORMAT)
        throw std::runtime_error("formato desconhecido");
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("zlib: inflateInit falhou");
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data() + 1));
    z.avail_in = static_cast<uInt>(packed.size() - 1);
    std::string raw;
    char buf[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_NEED_DICT)
            rc = inflateSetDictionary(&z, reinterpret_cast<const Bytef *>(DICTIONARY.data()),
                                      static_cast<uInt>(DICTIONARY.size()));
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            throw std::runtime_error("dados comprimidos danificados");
        }
        raw.append(buf, sizeof buf - z.avail_out);
        if (raw.size() > MAX_UNPACKED) {
            inflateEnd(&z);
            throw std::runtime_error("detalhe grande demais");
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            throw std::runtime_error("dados comprimidos incompletos");
        }
    }
    inflateEnd(&z);
    return decode(raw);
}

DetailStore::DetailStore(std::int64_t cid, const std::string &identity)
    : m_file(detail_store_file(cid)) {
    Connection conn = open_details(m_file);
    {
        auto st = conn.prepare("SELECT valor FROM loja WHERE chave = 'identidade'");
        if (st.step() && st.text(0) == identity)
            return;
    }
    // Made for another store address (or new): what it holds belongs to no order of this one.
    {
        Transaction tx(conn);
        conn.run("DELETE FROM detalhes");
        conn.run("INSERT OR REPLACE INTO loja (chave, valor) VALUES ('identidade', ?)", identity);
        tx.commit();
    }
    conn.exec("VACUUM");
}

std::unordered_map<std::string, KeptDetail>
DetailStore::load(const std::vector<std::string> &order_ids) {
    std::unordered_map<std::string, KeptDetail> out;
    m_unreadable = 0;
    Connection conn = open_details(m_file);
    conn.exec("BEGIN");
    auto st = conn.prepare("SELECT mudanca, dados FROM detalhes WHERE order_id = ?");
    for (const std::string &id : order_ids) {
        st.reset();
        st.bind(1, id);
        if (!st.step())
            continue;
        try {
            out.insert_or_assign(id, KeptDetail{st.text(0), unpack_detail(st.blob(1))});
        } catch (const std::exception &) {
            ++m_unreadable; // read again from the platform, and kept anew
        }
    }
    conn.exec("COMMIT");
    return out;
}

void DetailStore::save(const std::vector<DetailToKeep> &details) {
    if (details.empty())
        return;
    std::vector<std::string> packed;
    packed.reserve(details.size());
    for (const auto &d : details)
        packed.push_back(pack_detail(*d.detail));
    Connection conn = open_details(m_file);
    conn.exec("PRAGMA synchronous = NORMAL");
    Transaction tx(conn);
    auto st =
        conn.prepare("INSERT OR REPLACE INTO detalhes (order_id, mudanca, dados) VALUES (?, ?, ?)");
    for (std::size_t i = 0; i < details.size(); ++i) {
        st.reset();
        st.bind(1, *details[i].order_id);
        st.bind(2, *details[i].changed_at);
        st.bind_blob(3, packed[i]);
        st.run();
    }
    tx.commit();
}

} // namespace morvelta::store
