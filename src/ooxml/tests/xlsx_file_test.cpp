// The one xlsx writer: the bytes come back, the private file goes, failures speak the caller's
// words in the caller's error type.

#include "common/tests/support.h"
#include "ooxml/xlsx_file.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <xlsxwriter.h>

namespace morvelta::ooxml {
namespace {

namespace fs = std::filesystem;

class CallerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void caller_failed(const std::string &m) { throw CallerError(m); }

constexpr XlsxTexts TEXTS{"nao iniciou", "nao gravou: ", "nao leu", caller_failed};

// Points the temporary folder at a folder of the test's own, so what is left there shows.
// The variable that names the temporary folder (std::filesystem::temp_directory_path).
#ifdef _WIN32
constexpr const char *TEMP_SETTING = "TMP";
#else
constexpr const char *TEMP_SETTING = "TMPDIR";
#endif

class XlsxFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *old = std::getenv(TEMP_SETTING);
        m_old = old ? old : "";
        m_had = old != nullptr;
        morvelta::test_support::set_env(TEMP_SETTING, dir.path());
    }
    void TearDown() override {
        if (m_had)
            morvelta::test_support::set_env(TEMP_SETTING, m_old);
        else
            morvelta::test_support::unset_env(TEMP_SETTING);
    }
    static std::size_t files_in(const fs::path &p) {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
    test_support::TempDir dir;

  private:
    std::string m_old;
    bool m_had = false;
};

TEST_F(XlsxFileTest, GivesTheWorkbookBackAndLeavesNoFile) {
    for (bool constant_memory : {false, true}) {
        XlsxFile f(TEXTS, constant_memory);
        EXPECT_EQ(files_in(dir.path()), 1u); // the private file, in the temporary folder
        lxw_worksheet *ws = workbook_add_worksheet(f.workbook(), "Aba");
        ASSERT_NE(ws, nullptr);
        ASSERT_EQ(worksheet_write_string(ws, 0, 0, "ola", nullptr), LXW_NO_ERROR);
        const std::string bytes = f.finish();
        EXPECT_EQ(bytes.substr(0, 2), "PK") << constant_memory;
        EXPECT_EQ(f.workbook(), nullptr);
        EXPECT_EQ(files_in(dir.path()), 0u) << constant_memory;
        // A finished workbook is not finished again.
        EXPECT_THROW(f.finish(), CallerError);
    }
}

TEST_F(XlsxFileTest, AnUnfinishedWorkbookLeavesNoFile) {
    {
        XlsxFile f(TEXTS);
        ASSERT_NE(workbook_add_worksheet(f.workbook(), "Aba"), nullptr);
    }
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST_F(XlsxFileTest, AFailedWriteIsTheCallersErrorWithLibxlsxwritersReason) {
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    morvelta::test_support::set_env(TEMP_SETTING, gone);
    XlsxFile f(TEXTS);
    ASSERT_NE(workbook_add_worksheet(f.workbook(), "Aba"), nullptr);
    fs::remove_all(gone); // the file cannot be written any more
    try {
        f.finish();
        FAIL() << "finish passed without its file";
    } catch (const CallerError &e) {
        EXPECT_EQ(std::string(e.what()).rfind("nao gravou: ", 0), 0u) << e.what();
        EXPECT_GT(std::string(e.what()).size(), std::string("nao gravou: ").size());
    }
}

} // namespace
} // namespace morvelta::ooxml
