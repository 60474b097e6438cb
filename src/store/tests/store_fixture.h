#pragma once
// A per-test temporary data folder, program folder and user config folder (for the protection
// key), with helpers to read the database file directly.

#include "common/tests/support.h"
#include "store/clients.h"
#include "store/db.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace morvelta::store::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline fs::path fixture(const std::string &name) {
    return fs::path(MORVELTA_SOURCE_DIR) / "src" / "store" / "tests" / "fixtures" / name;
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root = morvelta::test_support::make_private_dir("mv-store-");
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "app");
        morvelta::test_support::set_env("XDG_CONFIG_HOME", (m_root / "config"));
        set_paths(m_root / "data", m_root / "app");
    }
    void TearDown() override {
        set_schedule_canceller(nullptr);
        set_google_init_hook(nullptr);
        set_schedule_init_hook(nullptr);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    /// Runs `init_db` and returns what it printed.
    static std::string init_db_output() {
        ::testing::internal::CaptureStdout();
        init_db();
        return ::testing::internal::GetCapturedStdout();
    }
    /// Creates the database from an SQL fixture file.
    static void load_sql_fixture(const std::string &name) {
        Connection conn(DB_FILE());
        conn.exec(read_bytes(fixture(name)));
    }
    static std::int64_t count(const std::string &sql) {
        Connection conn(DB_FILE());
        auto st = conn.prepare(sql);
        EXPECT_TRUE(st.step());
        return st.integer(0);
    }
    static std::vector<std::string> column_names(const std::string &table) {
        Connection conn(DB_FILE());
        auto st = conn.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
        st.bind(1, table);
        std::vector<std::string> out;
        while (st.step())
            out.push_back(st.text("name"));
        return out;
    }
    static Json vtex_body(const std::string &nome, const std::string &token = "TOKEN-XYZ") {
        return {{"nome", nome},
                {"platform", "vtex"},
                {"account", "conta"},
                {"key", "vtexappkey-conta-AAAA"},
                {"token", token}};
    }

    fs::path m_root;
};

} // namespace morvelta::store::testing
