/*
 * Wraps the SQLite C interface in owning types that turn failing result codes into DbError. A
 * Connection prepares a Statement, which is bound, stepped and read by column, and must be reset
 * before it is bound again. A Transaction refers to its Connection, which therefore has to outlive
 * it, and rolls back unless it was committed. The busy wait is shared by the whole process under a
 * mutex and is consulted when a connection opens.
 */
#include "store/db.h"

#include "common/paths.h"
#include "store/clients.h"

#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <utility>

namespace morvelta::store {

namespace {

[[noreturn]] void throw_db(sqlite3 *db, int rc) {
    // The message belongs to the latest call on the handle, so it must be fetched before anything
    // else uses that handle.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(rc, msg);
}

} // namespace

// Primary codes; an extended code keeps its primary one in the low byte.
bool DbError::busy() const noexcept {
    // For example, the extended code 517 (SQLITE_BUSY_SNAPSHOT) masked with 0xff gives 5, which is
    // SQLITE_BUSY.
    const int primary = m_code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool DbError::read_only() const noexcept { return (m_code & 0xff) == SQLITE_READONLY; }

bool DbError::full() const noexcept { return (m_code & 0xff) == SQLITE_FULL; }

// ---- Statement ----------------------------------------------------------------------------

Statement::Statement(Statement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_columns(std::move(other.m_columns)) {}

// Finalizes the statement held so far and empties the source, whose destructor then finalizes a
// null pointer, which SQLite ignores.
Statement &Statement::operator=(Statement &&other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_columns = std::move(other.m_columns);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

// Meant for calls that answer SQLITE_OK; step() cannot use it, because a row and the end of the
// rows have codes of their own.
void Statement::check(int rc) const {
    if (rc != SQLITE_OK)
        throw_db(m_db, rc);
}

// Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text
// may go away after the call.
Statement &Statement::bind(int index, std::string_view value) {
    check(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind_blob(int index, std::string_view bytes) {
    check(sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, double value) {
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind_int64(int index, std::int64_t value) {
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind_null(int index) {
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

// The name includes its prefix as written in the SQL, such as ":id".
int Statement::parameter_index(std::string_view name) const {
    int i = sqlite3_bind_parameter_index(m_stmt, std::string(name).c_str());
    if (i == 0)
        throw DbError(SQLITE_RANGE, "parametro desconhecido: " + std::string(name));
    return i;
}

bool Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw_db(m_db, rc);
}

// Steps to the end and discards any rows, so the command is complete on return.
void Statement::run() {
    while (step()) {
    }
}

// Bound values survive a reset and stay in force until they are bound anew.
void Statement::reset() {
    // sqlite3_reset repeats the last step's error, which step() has already thrown.
    sqlite3_reset(m_stmt);
}

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }

std::string Statement::column_name(int index) const {
    const char *n = sqlite3_column_name(m_stmt, index);
    return n ? n : "";
}

int Statement::column_index(std::string_view name) const {
    // The name table is filled on the first lookup and reused for later rows.
    if (m_columns.empty()) {
        int n = column_count();
        for (int i = 0; i < n; ++i)
            m_columns.emplace(column_name(i), i);
    }
    auto it = m_columns.find(std::string(name));
    if (it == m_columns.end())
        throw DbError(SQLITE_RANGE, "coluna desconhecida: " + std::string(name));
    return it->second;
}

bool Statement::is_null(int index) const {
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

std::string Statement::blob(int index) const {
    const void *p = sqlite3_column_blob(m_stmt, index);
    const int n = sqlite3_column_bytes(m_stmt, index);
    // SQLite gives a null pointer both for NULL and for a blob of zero length; both come back as
    // an empty string, and only a failed allocation throws.
    if (!p) {
        if (n == 0 && sqlite3_errcode(m_db) == SQLITE_NOMEM)
            throw_db(m_db, SQLITE_NOMEM);
        return {};
    }
    return {static_cast<const char *>(p), static_cast<std::size_t>(n)};
}

std::string Statement::text(int index) const {
    const unsigned char *p = sqlite3_column_text(m_stmt, index);
    if (!p) {
        // NULL, or an allocation failure while converting the value to text.
        if (sqlite3_errcode(m_db) == SQLITE_NOMEM)
            throw_db(m_db, SQLITE_NOMEM);
        return {};
    }
    // Asked after the text call, so it counts the bytes of the converted UTF-8 form; using this
    // length also keeps embedded zero bytes.
    int n = sqlite3_column_bytes(m_stmt, index);
    return std::string(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n));
}

// NULL reads as 0; use is_null or optional_text where the difference matters.
std::int64_t Statement::integer(int index) const { return sqlite3_column_int64(m_stmt, index); }

double Statement::real(int index) const { return sqlite3_column_double(m_stmt, index); }

std::optional<std::string> Statement::optional_text(int index) const {
    if (is_null(index))
        return std::nullopt;
    return text(index);
}

// ---- Connection ---------------------------------------------------------------------------

namespace {

struct BusyState {
    std::mutex mutex;
    BusyWait wait;
};

BusyState &busy_state() {
    static BusyState s;
    return s;
}

// Hands out a copy, so on_wait runs without the lock and may itself call set_busy_wait.
BusyWait current_busy_wait() {
    BusyState &s = busy_state();
    std::lock_guard lock(s.mutex);
    return s.wait;
}

// The wait of a test that wants to know when a writer waits: SQLite's own wait is replaced by
// 1 ms steps up to the time-out, the first step told to `on_wait`.
int observed_busy_wait(void *, int attempts) {
    const BusyWait w = current_busy_wait();
    // With 1 ms per step the attempt number stands for the time waited: a 5 ms time-out sleeps on
    // attempts 0 to 4 and gives up on 5, and SQLite then reports busy.
    if (std::chrono::milliseconds(attempts) >= w.timeout)
        return 0;
    if (attempts == 0 && w.on_wait)
        w.on_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

} // namespace

void set_busy_wait(BusyWait wait) {
    BusyState &s = busy_state();
    std::lock_guard lock(s.mutex);
    s.wait = std::move(wait);
}

Connection::Connection(const std::filesystem::path &file) {
    // SQLite takes UTF-8 file names on every platform.
    const std::string name = path_to_utf8(file);
    int rc =
        sqlite3_open_v2(name.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle, which holds the message and must be closed. The
        // destructor does not run when a constructor throws, so it is done here.
        std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError(rc, msg + " (" + name + ")");
    }
    sqlite3_extended_result_codes(m_db, 0);
    const BusyWait wait = current_busy_wait();
    // A connection has one busy handler, and setting a time-out replaces it, so only one of the
    // two is installed.
    rc = wait.on_wait ? sqlite3_busy_handler(m_db, observed_busy_wait, nullptr)
                      : sqlite3_busy_timeout(m_db, static_cast<int>(wait.timeout.count()));
    if (rc != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError(rc, msg);
    }
}

Connection::Connection(Connection &&other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Connection &Connection::operator=(Connection &&other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

// The v2 call puts off the real close while statements are still open, so a Statement may be
// destroyed after its Connection.
Connection::~Connection() { sqlite3_close_v2(m_db); }

// Accepts several commands separated by semicolons and stops at the first that fails; those before
// it stay in effect unless a transaction surrounds them.
void Connection::exec(std::string_view sql) {
    char *err = nullptr;
    int rc = sqlite3_exec(m_db, std::string(sql).c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(m_db);
        sqlite3_free(err);
        throw DbError(rc, msg);
    }
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt *stmt = nullptr;
    // Compiles only the first command of the text; the length is passed because a view need not
    // end in a zero byte.
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw_db(m_db, rc);
    }
    // Blank text or a lone comment compiles without an error but yields no statement.
    if (!stmt)
        throw DbError(SQLITE_MISUSE, "comando SQL vazio");
    return Statement(m_db, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(m_db); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

std::string Connection::last_error() const { return sqlite3_errmsg(m_db); }

// ---- Transaction --------------------------------------------------------------------------

Transaction::Transaction(Connection &conn) : m_conn(conn) { m_conn.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    // SQLite rolls back by itself on some errors; autocommit is then on again, and another
    // ROLLBACK would fail.
    if (m_open && sqlite3_get_autocommit(m_conn.handle()) == 0) {
        // Nothing to report from a destructor: a failed rollback leaves the connection to
        // close, which rolls back as well.
        sqlite3_exec(m_conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    m_conn.exec("COMMIT");
    // Reached only if COMMIT succeeded; after a failure the destructor still rolls back.
    m_open = false;
}

void Transaction::rollback() {
    m_open = false;
    if (sqlite3_get_autocommit(m_conn.handle()) == 0)
        m_conn.exec("ROLLBACK");
}

Connection _db() { return Connection(DB_FILE()); }

} // namespace morvelta::store
