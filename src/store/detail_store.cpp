#include "store/detail_store.h"

#include "model/json.h"
#include "store/clients.h"
#include "store/db.h"

#include <stdexcept>
#include <system_error>
#include <zlib.h>

namespace morvelta::store {

namespace fs = std::filesystem;

namespace {

/// The first byte of every kept form; another value is a form this version does not read.
constexpr char PACK_FORMAT = '1';

/// A kept detail never inflates past this: a damaged row cannot exhaust memory.
constexpr std::size_t MAX_UNPACKED = 16u << 20;

/// Deflate's preset dictionary: the keys and common words of a detail's JSON. A single detail
/// is a few hundred bytes, too short for deflate to learn its own keys, so the dictionary
/// roughly halves it. Changing it makes every kept form unreadable: change PACK_FORMAT with it.
constexpr std::string_view DICTIONARY =
    "google cpc facebook instagram organic email newsletter utm @gmail.com @hotmail.com "
    ".com.br Pix Boleto Visa Mastercard Cielo Clearsale Konduto approved denied "
    "{\"nome\":\"\",\"ref\":\"\",\"sku_id\":\"\",\"product_id\":\"\",\"qtd\":1,"
    "\"preco_unit\":0.0,\"variacao\":\"\"}],\"motivo_perda\":\"\",\"perdido\":false,"
    "\"is_fraude\":false,\"fraude_tipo\":\"\",\"af_status\":\"\",\"af_score\":\"\","
    "\"af_provider\":\"\",\"sinais_count\":0}"
    "{\"s\":\"\",\"m\":\"\",\"c\":\"\",\"user_id\":\"\",\"email\":\"\",\"nome_cliente\":\"\","
    "\"aprovado\":true,\"capturado\":true,\"items\":[{\"nome\":\"";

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
    fs::remove(fs::path(file).concat("-journal"));
    fs::remove(file);
}

std::string pack_detail(const LegacyDetail &d) {
    const std::string json = Json(d).dump(-1, ' ', false, Json::error_handler_t::replace);
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib: deflateInit falhou");
    std::string out(1 + deflateBound(&z, static_cast<uLong>(json.size())), '\0');
    out[0] = PACK_FORMAT;
    int rc = deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(DICTIONARY.data()),
                                  static_cast<uInt>(DICTIONARY.size()));
    if (rc == Z_OK) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(json.data()));
        z.avail_in = static_cast<uInt>(json.size());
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
    std::string json;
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
        json.append(buf, sizeof buf - z.avail_out);
        if (json.size() > MAX_UNPACKED) {
            inflateEnd(&z);
            throw std::runtime_error("detalhe grande demais");
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            throw std::runtime_error("dados comprimidos incompletos");
        }
    }
    inflateEnd(&z);
    return Json::parse(json).get<LegacyDetail>();
}

DetailStore::DetailStore(std::int64_t cid, std::string identity) : m_file(detail_store_file(cid)) {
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
