#pragma once
// A thin RAII layer over SQLite. Every return code is checked here and a failure throws
// `DbError` with SQLite's own text. Each database operation of the program opens its own
// `Connection` (see `_db`) and lets it close on return.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace morvelta::store {

/// How long a connection waits for another connection's write to end.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

/// How the connections opened from now on wait for another connection's lock. A test seam: the
/// program keeps the defaults (BUSY_TIMEOUT_MS, nobody told).
struct BusyWait {
    std::chrono::milliseconds timeout{BUSY_TIMEOUT_MS};
    /// Told once per statement that finds the database locked, as it begins to wait (from the
    /// waiting thread); lets a test release the lock only once a writer waits for it.
    std::function<void()> on_wait;
};
void set_busy_wait(BusyWait wait);

/// A failure reported by SQLite; `what()` holds SQLite's message, `code()` its result code.
class DbError : public std::runtime_error {
  public:
    DbError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }
    /// Another connection held the database past the busy time-out (SQLITE_BUSY, SQLITE_LOCKED).
    bool busy() const noexcept;
    /// The database cannot be written (SQLITE_READONLY: the file's or folder's rights, a
    /// read-only disk).
    bool read_only() const noexcept;
    /// The disk is full (SQLITE_FULL).
    bool full() const noexcept;

  private:
    int m_code;
};

class Connection;

/// One prepared statement. Parameters are bound by 1-based index or by name (":nome");
/// columns of the current row are read by name or by 0-based index.
class Statement {
  public:
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, const std::string &value) {
        return bind(index, std::string_view(value));
    }
    Statement &bind(int index, double value);
    template <std::integral T> Statement &bind(int index, T value) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    }
    Statement &bind(int index, std::nullptr_t) { return bind_null(index); }
    template <typename T> Statement &bind(int index, const std::optional<T> &value) {
        return value ? bind(index, *value) : bind_null(index);
    }
    Statement &bind_null(int index);
    /// Binds `bytes` as a BLOB (bytes that are not text: a compressed record).
    Statement &bind_blob(int index, std::string_view bytes);
    /// Binds by parameter name, including its prefix (":nome"); throws DbError when unknown.
    template <typename T> Statement &bind(std::string_view name, const T &value) {
        return bind(parameter_index(name), value);
    }
    /// Binds `values` to the parameters 1, 2, ... in order.
    template <typename... T> Statement &bind_all(const T &...values) {
        int i = 0;
        (bind(++i, values), ...);
        return *this;
    }

    /// Runs the statement one step: true when a row is available, false when done.
    bool step();
    /// Steps until done (for statements that return no rows).
    void run();
    /// Makes the statement ready to run again; bindings are kept.
    void reset();

    int column_count() const;
    std::string column_name(int index) const;
    /// The column's index in the result, throwing DbError when the statement has no such column.
    int column_index(std::string_view name) const;

    bool is_null(int index) const;
    std::string text(int index) const; // NULL reads as empty text
    std::int64_t integer(int index) const;
    double real(int index) const;
    std::optional<std::string> optional_text(int index) const;
    /// The column's bytes as they are stored (a BLOB); NULL reads as empty.
    std::string blob(int index) const;

    bool is_null(std::string_view name) const { return is_null(column_index(name)); }
    std::string text(std::string_view name) const { return text(column_index(name)); }
    std::int64_t integer(std::string_view name) const { return integer(column_index(name)); }
    double real(std::string_view name) const { return real(column_index(name)); }
    std::optional<std::string> optional_text(std::string_view name) const {
        return optional_text(column_index(name));
    }

  private:
    friend class Connection;
    Statement(sqlite3 *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
    Statement &bind_int64(int index, std::int64_t value);
    int parameter_index(std::string_view name) const;
    void check(int rc) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    mutable std::unordered_map<std::string, int> m_columns;
};

/// An open database connection with the busy time-out set.
class Connection {
  public:
    /// Opens (creating when missing) the database `file`; throws DbError. It waits for another
    /// connection's lock as set_busy_wait says.
    explicit Connection(const std::filesystem::path &file);
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    /// Runs one or more statements that take no parameters (DDL, BEGIN, COMMIT).
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    /// Prepares `sql`, binds `values` in order, runs it to the end and returns the rows changed.
    template <typename... T> std::int64_t run(std::string_view sql, const T &...values) {
        auto st = prepare(sql);
        st.bind_all(values...);
        st.run();
        return changes();
    }

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    /// The last error text of this connection.
    std::string last_error() const;
    sqlite3 *handle() const noexcept { return m_db; }

  private:
    sqlite3 *m_db = nullptr;
};

/// A write transaction begun with BEGIN IMMEDIATE, so the busy time-out also covers a
/// transaction that reads before it writes. Rolls back on destruction unless committed.
class Transaction {
  public:
    explicit Transaction(Connection &conn);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void commit();
    void rollback();

  private:
    Connection &m_conn;
    bool m_open = true;
};

/// Opens a connection to `DB_FILE()` with the busy time-out.
Connection _db();

} // namespace morvelta::store
