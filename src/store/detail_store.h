#pragma once
// The kept order details of one client: a SQLite file beside the client store holding each
// order's detail as the report last read it (the real e-mail included), compressed, with what
// the platform's order list said had changed last at that time. A report reads the details of
// orders whose list entry is unchanged from here, and only the others from the platform. The
// store belongs to one store address: opened for another, it is emptied first. Stock is never
// kept here.

#include "model/records.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvelta::store {

/// The file of client `cid`'s kept details in the data folder ("detalhes_cliente_<cid>.db").
std::filesystem::path detail_store_file(std::int64_t cid);

/// What the kept details of a client take: the orders and the bytes of the file.
struct DetailStoreSize {
    std::int64_t pedidos = 0;
    std::int64_t bytes = 0;
};

/// The size of client `cid`'s kept details; zeros when it has none. Throws DbError when the
/// file cannot be read.
DetailStoreSize detail_store_size(std::int64_t cid);

/// Deletes client `cid`'s kept details (the file and SQLite's journal beside it); nothing when
/// there are none. A file that cannot be removed is emptied instead; throws
/// std::filesystem::filesystem_error when it can be neither removed nor emptied.
void drop_detail_store(std::int64_t cid);

/// One kept detail: the list entry's change mark it was read under, and the detail.
struct KeptDetail {
    std::string changed_at;
    LegacyDetail detail;
};

/// One detail to keep, under its order id and change mark.
struct DetailToKeep {
    const std::string *order_id;
    const std::string *changed_at;
    const LegacyDetail *detail;
};

/// The kept details of one client for one store address. Each call opens its own connection.
class DetailStore {
  public:
    /// The store of client `cid` for the store at `identity` (the connector's address, never a
    /// credential). Opening creates the file when missing and empties a store that was made
    /// for another identity. Throws DbError (a file that is no database, a full disk).
    DetailStore(std::int64_t cid, const std::string &identity);

    /// The kept details of `order_ids` that are there and can be read; a row that cannot be
    /// decompressed or decoded is left out and counted in `unreadable`.
    std::unordered_map<std::string, KeptDetail> load(const std::vector<std::string> &order_ids);
    /// Rows found in the last load that could not be read back.
    std::int64_t unreadable() const { return m_unreadable; }

    /// Keeps (or replaces) `details` in one transaction. Throws DbError.
    void save(const std::vector<DetailToKeep> &details);

    const std::filesystem::path &file() const { return m_file; }

  private:
    std::filesystem::path m_file;
    std::int64_t m_unreadable = 0;
};

/// The kept form of a detail: its fields in a fixed binary order, deflated. Exposed for the
/// tests.
std::string pack_detail(const LegacyDetail &d);
/// The detail of a kept form; throws std::runtime_error when it does not read back.
LegacyDetail unpack_detail(std::string_view packed);

} // namespace morvelta::store
