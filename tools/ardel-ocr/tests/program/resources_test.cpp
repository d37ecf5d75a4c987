// Resource files: the alphabet's form, the home model path, existing files, model loading.
#include "resources.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace ardel::ocr {
namespace {

using testing::TempFolder;
using testing::write_file;

// Each case writes its content and checks what read_alphabet returns. Only CR and LF bytes at the
// very end are stripped, so "abc\r\n\r\n" gives "abc". Once the last byte is something else, such
// as a space or a TAB, nothing goes, so "abc\n\t" stays whole.
TEST(ReadAlphabet, RemovesOnlyLineEndsAtTheVeryEnd) {
    struct Case {
        std::string_view content;
        std::string_view alphabet;
    };
    const Case cases[] = {
        {"abc\r\n\r\n", "abc"},
        {"abc \r\n", "abc "},  // a trailing space is a character
        {"abc ", "abc "},
        {"a\nb\tc\n", "a\nb\tc"},  // breaks inside stay
        {"abc\n\t", "abc\n\t"},    // nothing after the TAB goes
        {"\xef\xbb\xbf"
         "abc\n",
         "\xef\xbb\xbf"
         "abc"},  // a byte-order mark is kept
        {"\r\n\n\r", ""},
        {"", ""},
        {"\xc3\xa4\xc3\xb6\xc3\xbc\n", "\xc3\xa4\xc3\xb6\xc3\xbc"},
    };
    // One folder serves every case; write_file truncates, so each read sees only that case's
    // content.
    TempFolder folder;
    for (const auto& c : cases) {
        write_file(folder / "alphabet.txt", c.content);
        const auto alphabet = read_alphabet(folder / "alphabet.txt");
        // ASSERT stops the loop at the first case that fails and prints the reader's error text.
        ASSERT_TRUE(alphabet.has_value()) << alphabet.error();
        EXPECT_EQ(*alphabet, c.alphabet);
    }
}

// All three failures share the "cannot read alphabet <path>: " prefix. The system failures then
// give the OS message and its errno value in "(os error N)", while undecodable content gives a
// fixed text.
TEST(ReadAlphabet, FailsForMissingFoldersAndNonUtf8) {
    TempFolder folder;
    // The byte before the newline is not followed by the bytes UTF-8 needs, so the file cannot
    // decode.
    write_file(folder / "latin1.txt", "abc\xe4\n");
    const std::string missing = folder / "missing.txt";
    const std::string latin1 = folder / "latin1.txt";
    // The folder itself is passed as the file to read, which yields the directory error rather
    // than a missing-file error.
    const std::string dir = folder.path().string();
    EXPECT_EQ(read_alphabet(missing).error(),
              "cannot read alphabet " + missing + ": No such file or directory (os error 2)");
    EXPECT_EQ(read_alphabet(dir).error(),
              "cannot read alphabet " + dir + ": Is a directory (os error 21)");
    EXPECT_EQ(read_alphabet(latin1).error(),
              "cannot read alphabet " + latin1 + ": file is not valid UTF-8");
}

// Only the unreadable-file failure says "cannot read dictionary". Parse failures begin with the
// bare path, then "dictionary is not valid JSON: " and the parser's own detail.
TEST(ReadDictionary, PrefixesItsFailuresWithThePath) {
    TempFolder folder;
    write_file(folder / "broken.json", "{\"terms\": [");
    write_file(folder / "null-fixes.json", R"({"fixes": null})");
    write_file(folder / "ok.json", R"({"terms": ["CONCRETE"]})");
    const std::string missing = folder / "missing.json";
    EXPECT_EQ(read_dictionary(missing).error(),
              "cannot read dictionary " + missing + ": No such file or directory (os error 2)");
    // The truncated JSON's detail comes from the parser, so only the prefix is compared.
    EXPECT_TRUE(read_dictionary(folder / "broken.json")
                    .error()
                    .starts_with(folder / "broken.json" + ": dictionary is not valid JSON: "));
    // A null "fixes" field matches none of the accepted file shapes, and the message names the
    // untagged enum DictionaryFile.
    EXPECT_EQ(read_dictionary(folder / "null-fixes.json").error(),
              folder / "null-fixes.json" +
                  ": dictionary is not valid JSON: data did not match any variant of untagged "
                  "enum DictionaryFile");
    ASSERT_TRUE(read_dictionary(folder / "ok.json").has_value());
    // One term in the file gives one entry in term_index.
    EXPECT_EQ(read_dictionary(folder / "ok.json")->term_index.size(), 1u);
}

// The file type is judged by name and case-sensitively: ".ONNX", ".bin" and no extension all fail
// with "unknown model file type". Lowercase .onnx and .ort, and a missing file, reach the runtime,
// whose message is only required to follow the prefix and be non-empty.
TEST(LoadModel, NamesThePathAndTheLoadersCause) {
    TempFolder folder;
    // All five files hold the same bytes, so any difference in the error comes from the name
    // alone.
    for (const char* name : {"junk.onnx", "junk.ONNX", "junk.bin", "junk", "junk.ort"}) {
        write_file(folder / name, "this is not a network");
    }
    struct Case {
        std::string name;
        std::string cause;  // empty: any message from the runtime
    };
    const Case cases[] = {
        {"junk.ONNX", "unknown model file type"},
        {"junk.bin", "unknown model file type"},
        {"junk", "unknown model file type"},
        {"junk.onnx", ""},
        {"junk.ort", ""},
        {"missing.onnx", ""},
    };
    for (const auto& c : cases) {
        const std::string path = folder / c.name;
        const auto model = load_model(path);
        ASSERT_FALSE(model.has_value()) << path;
        const std::string prefix = "cannot load model " + path + ": ";
        if (c.cause.empty()) {
            EXPECT_TRUE(model.error().starts_with(prefix)) << model.error();
            // Checks that some cause actually follows the prefix.
            EXPECT_GT(model.error().size(), prefix.size()) << model.error();
        } else {
            EXPECT_EQ(model.error(), prefix + c.cause);
        }
    }
}

TEST(HomeModelPath, JoinsTheCacheFolderBelowHome) {
    // An empty home gives a relative path, and a trailing slash on home is not doubled.
    EXPECT_EQ(home_model_path(""), ".cache/ardel-ocr/text-detection.onnx");
    EXPECT_EQ(home_model_path("/home/u"), "/home/u/.cache/ardel-ocr/text-detection.onnx");
    EXPECT_EQ(home_model_path("/home/u/"), "/home/u/.cache/ardel-ocr/text-detection.onnx");
}

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedVariable {
  public:
    // The old value is copied into a string before setenv or unsetenv runs, because those calls
    // may invalidate the pointer getenv returned. A null value means the variable is unset.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts the saved value back, or unsets the variable if it was absent before.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// USERPROFILE is used when set and valid UTF-8, then HOME under the same rule; otherwise the
// result is empty. A USERPROFILE set to "" still wins, so HOME is not consulted and the result is
// empty.
TEST(HomeFolder, PrefersUserProfileThenHomeWhenValidUtf8) {
    struct Case {
        const char* userprofile;
        const char* home;
        std::string_view expected;
    };
    const Case cases[] = {
        {"/profile", "/home/u", "/profile"},
        {nullptr, "/home/u", "/home/u"},
        {"/bad\xff", "/home/u", "/home/u"},
        {"/bad\xff", "/bad\xfe", ""},
        {nullptr, nullptr, ""},
        {"", "/home/u", ""},  // set and valid, though empty
    };
    // Both guards live inside the loop body, so each case restores the environment before the next
    // one sets its own.
    for (const auto& c : cases) {
        ScopedVariable profile("USERPROFILE", c.userprofile);
        ScopedVariable home("HOME", c.home);
        EXPECT_EQ(home_folder(), c.expected);
    }
}

// Links are followed: a link to a file counts, while a link to a folder and a dangling link do
// not. /dev/null counts, so any existing non-folder passes, not just regular files.
TEST(IsExistingFile, FollowsLinksAndRefusesFolders) {
    TempFolder folder;
    write_file(folder / "file", "x");
    std::filesystem::create_directory(folder.path() / "dir");
    // The target is given as an absolute path string, so the link resolves wherever it is read
    // from.
    std::filesystem::create_symlink(folder / "file", folder.path() / "link");
    std::filesystem::create_symlink(folder / "dir", folder.path() / "dirlink");
    std::filesystem::create_symlink(folder / "gone", folder.path() / "dangling");
    EXPECT_TRUE(is_existing_file(folder / "file"));
    EXPECT_TRUE(is_existing_file(folder / "link"));
    EXPECT_FALSE(is_existing_file(folder / "dir"));
    EXPECT_FALSE(is_existing_file(folder / "dirlink"));
    EXPECT_FALSE(is_existing_file(folder / "dangling"));
    EXPECT_FALSE(is_existing_file(folder / "missing"));
    EXPECT_TRUE(is_existing_file("/dev/null"));  // not a folder
}

// Only that the folder is absolute and exists is checked, not which folder it is.
TEST(ProgramFolder, IsTheFolderOfTheRunningTest) {
    const auto folder = program_folder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace ardel::ocr
