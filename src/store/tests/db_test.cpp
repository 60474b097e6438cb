#include "busy_wait.h"
#include "store/db.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

namespace morvelta::store::testing {
namespace {

using Db = StoreTest;

TEST_F(Db, BindsAndReadsByNameAndIndex) {
    Connection conn(DB_FILE());
    conn.exec("CREATE TABLE t (a INTEGER, b TEXT, c REAL, d TEXT)");
    conn.prepare("INSERT INTO t VALUES (:a, :b, :c, :d)")
        .bind(":a", 42)
        .bind(":b", std::string("texto com ' aspas"))
        .bind(":c", 2.5)
        .bind(":d", nullptr)
        .run();
    EXPECT_EQ(conn.changes(), 1);
    EXPECT_EQ(conn.run("INSERT INTO t VALUES (?, ?, ?, ?)", std::int64_t{7}, "x", 0.5,
                       std::optional<std::string>{}),
              1);
    auto st = conn.prepare("SELECT a, b, c, d FROM t ORDER BY a DESC");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer("a"), 42);
    EXPECT_EQ(st.text("b"), "texto com ' aspas");
    EXPECT_DOUBLE_EQ(st.real("c"), 2.5);
    EXPECT_TRUE(st.is_null("d"));
    EXPECT_EQ(st.optional_text("d"), std::nullopt);
    EXPECT_EQ(st.text("d"), "");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer(0), 7);
    EXPECT_FALSE(st.step());
}

TEST_F(Db, FailuresCarrySqliteText) {
    Connection conn(DB_FILE());
    try {
        conn.prepare("SELECT * FROM tabela_que_nao_existe");
        FAIL();
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "no such table: tabela_que_nao_existe");
    }
    conn.exec("CREATE TABLE t (a INTEGER NOT NULL UNIQUE)");
    conn.run("INSERT INTO t VALUES (1)");
    EXPECT_THROW(conn.run("INSERT INTO t VALUES (1)"), DbError);
    EXPECT_THROW(conn.run("INSERT INTO t VALUES (NULL)"), DbError);
    auto st = conn.prepare("SELECT a FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_THROW(st.integer("nao_existe"), DbError);
    EXPECT_THROW(conn.prepare("SELECT ?").bind(":nome", 1), DbError);
    EXPECT_THROW(Connection(m_root / "no" / "such" / "dir" / "x.db"), DbError);
}

TEST_F(Db, TransactionRollsBackUnlessCommitted) {
    Connection conn(DB_FILE());
    conn.exec("CREATE TABLE t (a INTEGER)");
    {
        Transaction tx(conn);
        conn.run("INSERT INTO t VALUES (1)");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 0);
    {
        Transaction tx(conn);
        conn.run("INSERT INTO t VALUES (2)");
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 1);
    // BEGIN IMMEDIATE takes the write lock at once: a second writer gives up after its time-out.
    Transaction held(conn);
    test_support::WriterWaits waits(std::chrono::milliseconds(50));
    Connection other(DB_FILE());
    EXPECT_THROW(Transaction{other}, DbError);
    EXPECT_TRUE(waits.arrived(std::chrono::seconds(0))); // it waited before giving up
}

} // namespace
} // namespace morvelta::store::testing
