#include "common/tests/support.h"
#include "platform/protect.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using morvelta::platform::is_protected;
using morvelta::platform::protect_data;
using morvelta::platform::PROTECTED_PREFIX;
using morvelta::platform::unprotect_data;

namespace {

/// Points XDG_CONFIG_HOME at a fresh temporary folder for each test.
class Protect : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root = morvelta::test_support::make_private_dir("mv-protect-");
        use_config(m_root / "config");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    void use_config(const fs::path &p) { morvelta::test_support::set_env("XDG_CONFIG_HOME", p); }
    fs::path key_file() const { return m_root / "config" / "morvelta" / "protect.key"; }
#ifndef _WIN32
    static unsigned mode_of(const fs::path &p) { struct stat st { };
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
#endif

    fs::path m_root;
};

TEST_F(Protect, RoundTripsAndNeverShowsThePlainText) {
    const std::vector<std::string> cases = {
        "",
        "x",
        R"({"account":"minhaloja","key":"vtexappkey-abc","token":"SEGREDO"})",
        "acentuação e emoji 🙂",
        std::string(100000, 'z'),
        std::string("\0\1\2", 3)};
    for (const auto &plain : cases) {
        std::string stored = protect_data(plain);
        EXPECT_TRUE(stored.starts_with(PROTECTED_PREFIX));
        EXPECT_NE(stored.front(), '{');
        EXPECT_TRUE(is_protected(stored));
        if (plain.size() > 3) {
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(unprotect_data(stored), plain);
    }
    // A fresh nonce every time: the same text never gives the same output.
    EXPECT_NE(protect_data("same"), protect_data("same"));
}

TEST_F(Protect, DetectsTamperingAndMalformedText) {
    std::string stored = protect_data("segredo");
    std::string body = stored.substr(PROTECTED_PREFIX.size());
    std::vector<std::string> bad;
#ifdef _WIN32
    // DPAPI's blob begins with a header (version, provider, description, salt) that Wine's
    // implementation does not check; its hash at the end is what must refuse an alteration.
    const std::vector<std::size_t> positions = {body.size() - 20, body.size() - 3};
#else
    const std::vector<std::size_t> positions = {0, body.size() / 2, body.size() - 3};
#endif
    for (std::size_t pos : positions) {
        std::string t = stored;
        char &c = t[PROTECTED_PREFIX.size() + pos];
        c = c == 'A' ? 'B' : 'A';
        bad.push_back(t);
    }
    bad.push_back(stored.substr(0, stored.size() - 4));    // truncated
    bad.push_back(std::string(PROTECTED_PREFIX) + "!!!");  // not Base64
    bad.push_back(std::string(PROTECTED_PREFIX) + "AAAA"); // too short
    bad.push_back(body);                                   // marker missing
    bad.push_back(R"({"account":"x"})");                   // plain JSON
    for (const auto &t : bad)
        EXPECT_THROW(unprotect_data(t), std::runtime_error) << t;
}

TEST_F(Protect, ConcurrentFirstUseAgreesOnOneKey) {
    std::vector<std::string> out(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < out.size(); ++i)
        threads.emplace_back([&, i] { out[i] = protect_data("valor " + std::to_string(i)); });
    for (auto &t : threads)
        t.join();
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(unprotect_data(out[i]), "valor " + std::to_string(i));
}

// The Linux layer keeps one key file per user in the configuration folder; Windows has no key
// file (DPAPI holds the user's key), so these are the Linux layer's own.
#ifndef _WIN32
TEST_F(Protect, AnotherUsersKeyCannotOpenTheText) {
    std::string stored = protect_data("segredo");
    use_config(m_root / "other-user");
    try {
        unprotect_data(stored);
        FAIL() << "opened with another key";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("chave"), std::string::npos) << e.what();
    }
    use_config(m_root / "config");
    EXPECT_EQ(unprotect_data(stored), "segredo");
}

TEST_F(Protect, KeyIsCreatedOnceAndPrivate) {
    EXPECT_FALSE(fs::exists(key_file()));
    std::string stored = protect_data("a");
    ASSERT_TRUE(fs::exists(key_file()));
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    // No temporary files are left beside the key.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator{}),
        1);
    std::ifstream in(key_file(), std::ios::binary);
    std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    protect_data("b");
    std::ifstream in2(key_file(), std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
    EXPECT_EQ(before, after);
    EXPECT_EQ(unprotect_data(stored), "a");
}

TEST_F(Protect, WidePermissionsAreNarrowed) {
    protect_data("a");
    fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
    fs::permissions(key_file().parent_path(), fs::perms::all);
    protect_data("b");
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
}

TEST_F(Protect, CorruptKeyFileGivesClearError) {
    fs::create_directories(key_file().parent_path());
    fs::permissions(key_file().parent_path(), fs::perms::owner_all);
    std::ofstream(key_file()) << "short";
    try {
        protect_data("a");
        FAIL() << "protected with a corrupt key";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("corrompida"), std::string::npos) << e.what();
    }
}

TEST_F(Protect, AndroidHostKeepsTheKeyInItsPrivateFolder) {
    morvelta::test_support::unset_env("XDG_CONFIG_HOME");
    morvelta::test_support::set_env("MORVELTA_ANDROID_FILES_DIR", (m_root / "android"));
    std::string stored = protect_data("a");
    morvelta::test_support::unset_env("MORVELTA_ANDROID_FILES_DIR");
    EXPECT_TRUE(fs::exists(m_root / "android" / ".config" / "morvelta" / "protect.key"));
    morvelta::test_support::set_env("MORVELTA_ANDROID_FILES_DIR", (m_root / "android"));
    EXPECT_EQ(unprotect_data(stored), "a");
    morvelta::test_support::unset_env("MORVELTA_ANDROID_FILES_DIR");
}

TEST_F(Protect, FallsBackToHomeConfigWithoutAbsoluteXdg) {
    const char *old_home = std::getenv("HOME");
    std::string saved = old_home ? old_home : "";
    morvelta::test_support::set_env("HOME", (m_root / "home"));
    for (const char *xdg : {"", "relative/config"}) {
        morvelta::test_support::set_env("XDG_CONFIG_HOME", xdg);
        std::string stored = protect_data("a");
        EXPECT_TRUE(fs::exists(m_root / "home" / ".config" / "morvelta" / "protect.key")) << xdg;
        EXPECT_EQ(unprotect_data(stored), "a");
    }
    morvelta::test_support::set_env("HOME", saved);
}

#endif // _WIN32

} // namespace
