// Tests of the argument rules, the launch-log text and the launch-log folder and write.
#include "main/launch_inputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;

// One argument list and the PDFs and link it should yield.
struct ArgumentCase {
    const char* what;
    std::vector<std::string> arguments;  // element 0 is the program path
    std::vector<std::string> pdfs;
    std::optional<std::string> link;
};

const ArgumentCase kArgumentCases[] = {
    {"no arguments", {"/usr/bin/ardel"}, {}, std::nullopt},
    {"empty list", {}, {}, std::nullopt},
    {"mixed case, options, text files and duplicates",
     {"ardel", "a.pdf", "B.PDF", "-c.pdf", "notes.txt", "a.pdf"},
     {"a.pdf", "B.PDF", "a.pdf"},
     std::nullopt},
    {"the program path never counts", {"ardel://x.pdf", "x.txt"}, {}, std::nullopt},
    {"prefix in capitals is no link but may be a drawing",
     {"ardel", "ARDEL://open.PDF"},
     {"ARDEL://open.PDF"},
     std::nullopt},
    {"link ending in .pdf counts for both rules",
     {"ardel", "ardel://open?url=a.pdf"},
     {"ardel://open?url=a.pdf"},
     "ardel://open?url=a.pdf"},
    {"only the first of two links", {"ardel", "ardel://one", "ardel://two"}, {}, "ardel://one"},
    {"exactly the eight prefix bytes", {"ardel", "ardel:/", "ardel://"}, {}, "ardel://"},
    {"empty argument and bare extension", {"ardel", "", ".pdf", "x.pdf "}, {".pdf"}, std::nullopt},
    {"relative paths and spaces are kept as typed",
     {"ardel", "../plans/A 101.Pdf", "C:\\plans\\B.pdf"},
     {"../plans/A 101.Pdf", "C:\\plans\\B.pdf"},
     std::nullopt},
    {"non-ASCII names and Unicode lower-casing",
     {"ardel", "Plän-Ü.PDF", "İ.pdf", "x.\xEF\xBC\xB0\xEF\xBC\xA4\xEF\xBC\xA6"},  // fullwidth PDF
     {"Plän-Ü.PDF", "İ.pdf"},
     std::nullopt},
    {"invalid UTF-8 before the extension",
     {"ardel", "\xff\xfe.pdf"},
     {"\xff\xfe.pdf"},
     std::nullopt},
};

TEST(LaunchInputs, ArgumentRules) {
    for (const ArgumentCase& c : kArgumentCases) {
        SCOPED_TRACE(c.what);
        // Both rules run on the same list, so one argument can count as a drawing and as a link.
        EXPECT_EQ(pdf_arguments(c.arguments), c.pdfs);
        EXPECT_EQ(first_deep_link(c.arguments), c.link);
    }
}

TEST(LaunchInputs, LogTextEscapesEachElement) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> pdfs;
        std::string text;
    };
    // The std::string constructor with length 8 keeps the trailing NUL, which a plain literal
    // would end at.
    const Case cases[] = {
        {{"ardel"}, {}, "argv=[\"ardel\"]\ncold_pdfs=[]\n"},
        {{"ardel", "D:\\plans\\A-101.pdf"},
         {"D:\\plans\\A-101.pdf"},
         "argv=[\"ardel\", "
         "\"D:\\\\plans\\\\A-101.pdf\"]\ncold_pdfs=[\"D:\\\\plans\\\\A-101.pdf\"]\n"},
        {{"a\"b", std::string("t\tr\rn\nz\0", 8)},
         {},
         "argv=[\"a\\\"b\", \"t\\tr\\rn\\nz\\0\"]\ncold_pdfs=[]\n"},
        {{"\x1b", "\xc2\x85", "\xe2\x80\xae", "é"},
         {},
         "argv=[\"\\u{1b}\", \"\\u{85}\", \"\\u{202e}\", \"é\"]\ncold_pdfs=[]\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(launch_log_text(c.arguments, c.pdfs), c.text);
}

// TEMP is tried first and TMP second; a value that is unset, empty or not valid text is passed
// over, and the chosen one is returned exactly as found.
TEST(LaunchInputs, LogFolderFallsBackFromTempToTmp) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"TEMP wins", {{"TEMP", "/t1"}, {"TMP", "/t2"}}, "/t1"},
        {"TMP when TEMP is unset", {{"TMP", "/t2"}}, "/t2"},
        {"TMP when TEMP is not valid text", {{"TEMP", "/t\xff"}, {"TMP", "/t2"}}, "/t2"},
        {"TMP when TEMP is empty", {{"TEMP", ""}, {"TMP", "/t2"}}, "/t2"},
        {"neither", {}, std::nullopt},
        {"neither gives a folder", {{"TEMP", "\xc3"}, {"TMP", ""}}, std::nullopt},
        {"a folder is used as found", {{"TEMP", "relative/dir/"}}, "relative/dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stands in for the environment, answering only the names the case sets.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(launch_log_folder(env), c.folder);
    }
}

// Each test gets its own empty folder under /tmp, removed afterwards.
class LaunchLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ardel-log-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Reads the whole file in binary mode so the exact bytes are compared.
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

// The old log is longer than the new text, so any leftover tail would show; the count of one entry
// shows no side file is left in the folder.
TEST_F(LaunchLogFile, ReplacesAnExistingLogWhole) {
    std::ofstream(folder_ / "ardel-launch.log") << "an older, much longer launch log\nline 2\n";
    ASSERT_TRUE(write_launch_log(folder_.string(), "argv=[]\ncold_pdfs=[]\n"));
    EXPECT_EQ(read(folder_ / "ardel-launch.log"), "argv=[]\ncold_pdfs=[]\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// The log name is a link to another file; writing replaces the link with a plain file and leaves
// the target untouched. The trailing "/" on the folder is accepted too.
TEST_F(LaunchLogFile, ReplacesALinkInsteadOfWritingThroughIt) {
    std::ofstream(folder_ / "victim") << "keep me";
    fs::create_symlink(folder_ / "victim", folder_ / "ardel-launch.log");
    ASSERT_TRUE(write_launch_log(folder_.string() + "/", "new"));
    EXPECT_EQ(read(folder_ / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(folder_ / "ardel-launch.log"));
    EXPECT_EQ(read(folder_ / "ardel-launch.log"), "new");
}

// A folder that does not exist is not created, and the error carries the system error number.
TEST_F(LaunchLogFile, MissingFolderFailsAndLeavesNothing) {
    auto written = write_launch_log((folder_ / "missing").string(), "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("(os error 2)"), std::string::npos) << written.error();
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace ardel::desktop
