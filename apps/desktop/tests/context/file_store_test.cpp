// Tests of the front-end file store against a small front end built by the store generator.
#include "context/file_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/context.h"

namespace ardel::desktop {
// Checks FrontendFileStore from request path to served bytes, using a store built from the fixture
// table the generator produced. Requested paths must return the bytes of the matching file in the
// fixture folder, and paths that match nothing must return the entry page. The tests also check
// the chosen content types, that identical contents are kept once, and that the listed script
// hashes match what is served. Each FixtureStore test gets a freshly built store. The remaining
// tests build stores from hand-made tables or from the program's own tables, or run the generator
// binary as a child process and read its exit status and error output. Expected bytes are always
// read from the fixture folder on disk, so the folder and the table must come from the same
// generator run.
const EmbeddedFileTable& fixture_file_table();
}

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;
// Set by the build to the folder the fixture table was generated from; every expected byte string
// is read from here.
const fs::path kFixtureDir = ARDEL_CONTEXT_FIXTURE_DIR;

// Reads a whole file as raw bytes. A file that cannot be opened records a test failure and yields
// an empty string instead of stopping the test.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Builds a hash record in the form 'sha256-<base64>'. SHA-256 gives 32 bytes, which base64-encode
// with padding to 44 characters, so each record is 8 + 44 + 1 = 53 characters long; the
// script-hash test checks that length.
std::string sha256_record(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
    // For a 32-byte digest, EVP_EncodeBlock writes 44 characters plus a terminating NUL, which
    // fits in 64.
    unsigned char encoded[64];
    int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

class FixtureStore : public ::testing::Test {
  protected:
    // gtest constructs the fixture anew for every test, so no test sees a store another test has
    // used.
    FrontendFileStore store{make_file_store_tables(fixture_file_table())};
};

struct ServeCase {
    const char* request;
    const char* expected_file;  // fixture file whose bytes answer
    const char* content_type;
};

TEST_F(FixtureStore, LooksUpPathsAndChoosesContentTypes) {
    // Each case gives a request path and the fixture file whose bytes must come back. Unmatched
    // paths expect index.html because this store falls back to the entry page.
    const ServeCase cases[] = {
        // The entry page: the root, its own key, its key with a slash, and any unknown path.
        {"/", "index.html", "text/html"},
        {"", "index.html", "text/html"},
        {"/index.html", "index.html", "text/html"},
        {"/index.html/", "index.html", "text/html"},
        {"/s/k3Yx9QpZ", "index.html", "text/html"},
        {"/assets/pdfium-Other123.wasm", "index.html", "text/html"},
        {"/ABOUT.html", "index.html", "text/html"},
        // ".html" and "/index.html" suffixes.
        {"/about", "about.html", "text/html"},
        {"/about/", "about.html", "text/html"},
        {"/docs", "docs/index.html", "text/html"},
        {"/docs/", "docs/index.html", "text/html"},
        // Percent-decoding, as UTF-8, before the key is formed.
        {"/fonts/NotoSans%2DBold.ttf", "fonts/NotoSans-Bold.ttf", "application/font-sfnt"},
        {"/fonts/NotoSans%2dBold.ttf", "fonts/NotoSans-Bold.ttf", "application/font-sfnt"},
        {"/notes%201.txt", "notes 1.txt", "text/plain"},
        {"/caf%C3%A9.txt", "café.txt", "text/plain"},
        {"/caf%E9.txt", "index.html", "text/html"},  // not UTF-8: U+FFFD names no file
        // A backslash separates parts, written or percent-encoded.
        {"/assets\\index-A1b2C3d4.js", "assets/index-A1b2C3d4.js", "text/javascript"},
        {"/assets%5Cindex-A1b2C3d4.js", "assets/index-A1b2C3d4.js", "text/javascript"},
        // "." and ".." stay parts of the key: no file answers, the entry page does.
        {"/assets/../about.html", "index.html", "text/html"},
        {"/./about.html", "index.html", "text/html"},
        {"//about.html", "index.html", "text/html"},
        // Content types: signature first, else the extension; ".svg" is never sniffed (this
        // icon opens with a comment, which would sniff as HTML).
        {"/pdfium.wasm", "pdfium.wasm", "application/wasm"},
        {"/assets/pdfium-BJ2Yip8Q.wasm", "pdfium.wasm", "application/wasm"},
        {"/fonts/NotoSans-Bold.ttf", "fonts/NotoSans-Bold.ttf", "application/font-sfnt"},
        {"/ardel.svg", "ardel.svg", "image/svg+xml"},
        {"/assets/index-A1b2C3d4.js", "assets/index-A1b2C3d4.js", "text/javascript"},
        {"/assets/index-Q1w2E3r4.css", "assets/index-Q1w2E3r4.css", "text/css"},
        {"/img/logo", "img/logo", "image/png"},
    };
    for (const ServeCase& c : cases) {
        SCOPED_TRACE(c.request);
        // serve yields either the bytes and content type or an error string, and that string is
        // printed when the assertion fails.
        auto served = store.serve(c.request);
        ASSERT_TRUE(served.has_value()) << served.error();
        // Comparing against the file on disk checks lookup and decompression together.
        EXPECT_EQ(as_string(served->bytes), read_bytes(kFixtureDir / c.expected_file));
        EXPECT_EQ(served->content_type, c.content_type);
    }
}

TEST_F(FixtureStore, HtmlPagesAreServedAsValidUtf8) {
    auto served = store.serve("/bad.html");
    ASSERT_TRUE(served.has_value()) << served.error();
    // bad.html holds a byte that is not valid UTF-8, and the served page has it replaced. The
    // whole-folder test finds the stored bytes equal to the file on disk, so the replacement
    // happens in serve, not in storage.
    EXPECT_EQ(as_string(served->bytes), "<!doctype html><p>bad \xEF\xBF\xBD byte</p>\n");
    EXPECT_EQ(served->content_type, "text/html");
}

TEST_F(FixtureStore, HoldsEveryFileOfTheFolderUnderItsKey) {
    std::size_t count = 0;
    // Walks the fixture folder itself, so a file that is in the folder but missing from the table
    // fails here.
    for (const auto& entry : fs::recursive_directory_iterator(kFixtureDir)) {
        if (!entry.is_regular_file()) continue;
        ++count;
        // Forms the key the way the generator must: a leading slash plus the path relative to the
        // folder, with forward slashes. For example, fonts/NotoSans-Bold.ttf becomes
        // /fonts/NotoSans-Bold.ttf.
        std::string key = "/" + entry.path().lexically_relative(kFixtureDir).generic_string();
        SCOPED_TRACE(key);
        const StoredFile* file = store.find(key);
        ASSERT_NE(file, nullptr);
        // find returns the stored entry without decompressing it; decompress_stored does that on
        // demand and reports failure as an error string.
        auto bytes = decompress_stored(*file);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(as_string(*bytes), read_bytes(entry.path()));
        // The recorded size must equal the decompressed length; a mismatch is what serve reports
        // as unexpected size.
        EXPECT_EQ(file->size, bytes->size());
    }
    // Equal counts mean the table holds nothing beyond the folder's files; the entries must also
    // be in ascending key order.
    EXPECT_EQ(store.files().size(), count);
    EXPECT_TRUE(
        std::is_sorted(store.files().begin(), store.files().end(),
                       [](const StoredFile& a, const StoredFile& b) { return a.key < b.key; }));
}

TEST_F(FixtureStore, StoresIdenticalContentsOnce) {
    const StoredFile* wasm = store.find("/pdfium.wasm");
    const StoredFile* wasm_copy = store.find("/assets/pdfium-BJ2Yip8Q.wasm");
    const StoredFile* js = store.find("/assets/index-A1b2C3d4.js");
    const StoredFile* js_copy = store.find("/assets/copy-of-index.js");
    ASSERT_TRUE(wasm && wasm_copy && js && js_copy);
    // Equal data pointers show that both keys share one stored buffer rather than two equal
    // copies.
    EXPECT_EQ(wasm->content.data(), wasm_copy->content.data());
    EXPECT_EQ(js->content.data(), js_copy->content.data());

    // Two pairs of identical files in the fixture, every other content distinct.
    std::set<const char*> contents;
    for (const StoredFile& file : store.files()) contents.insert(file.content.data());
    // With two duplicated pairs there are two fewer distinct buffers than entries; for example,
    // ten entries would give eight buffers.
    EXPECT_EQ(contents.size(), store.files().size() - 2);
}

TEST_F(FixtureStore, ScriptHashesMatchTheServedScripts) {
    std::multiset<std::string> expected;
    std::set<std::string> other_hashes;
    // Hashes the served bytes of every file. Keys ending in .js go into the expected multiset;
    // every other file's hash goes into a set that no script record may match.
    for (const StoredFile& file : store.files()) {
        auto served = store.serve(file.key);
        ASSERT_TRUE(served.has_value()) << served.error();
        std::string record = sha256_record(as_string(served->bytes));
        if (file.key.ends_with(".js")) {
            expected.insert(record);
        } else {
            other_hashes.insert(record);
        }
    }
    const auto& records = store.script_hashes();
    std::vector<std::string> values;
    for (const ScriptHashRecord& r : records) {
        EXPECT_EQ(r.kind, ScriptHashRecord::Kind::script);
        // 53 is the length of every value sha256_record produces.
        EXPECT_EQ(r.value.size(), 53u) << r.value;
        EXPECT_EQ(other_hashes.count(r.value), 0u) << r.value;
        values.push_back(r.value);
    }
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // A multiset, because the two identical scripts yield the same hash and the store must list it
    // once for each script key.
    EXPECT_EQ(std::multiset<std::string>(values.begin(), values.end()), expected);
    // The fixture has three .js keys, the copy included, so there are three records.
    EXPECT_EQ(values.size(), 3u);
    EXPECT_TRUE(store.page_hashes().empty());
}

TEST_F(FixtureStore, EveryRequestDecompressesIntoItsOwnBuffer) {
    // Zeroing the first answer's buffer must leave a later answer for the same key intact. That
    // holds only if each serve decompresses into a new buffer instead of handing out a shared one.
    auto first = store.serve("/pdfium.wasm");
    ASSERT_TRUE(first.has_value());
    first->bytes.assign(first->bytes.size(), 0);
    auto second = store.serve("/pdfium.wasm");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(as_string(second->bytes), read_bytes(kFixtureDir / "pdfium.wasm"));
}

// The hand-made table has no /index.html, so an unmatched path gets an error instead of a
// fallback, and bad stored contents surface as errors naming their key.
TEST(FileStoreFailures, BadContentsAndAMissingEntryPageAreErrors) {
    using namespace std::string_view_literals;
    // "\x0b\x02\x80hello\x03" is the Brotli stream of "hello" (uncompressed meta-block).
    const StoredFile files[] = {
        {"/garbage.js", "\xff\xff\xff\xff"sv, 4},    {"/hello.txt", "\x0b\x02\x80hello\x03"sv, 5},
        {"/long.txt", "\x0b\x02\x80hello\x03"sv, 3}, {"/short.txt", "\x0b\x02\x80hello\x03"sv, 9},
        {"/truncated.txt", "\x0b\x02\x80hel"sv, 5},
    };
    // hello.txt records size 5, which matches its stream. long.txt claims 3 and short.txt claims 9
    // for the same five-byte stream, and truncated.txt cuts that stream short.
    FrontendFileStore store(make_file_store_tables({files, {}}));

    auto hello = store.serve("/hello.txt");
    ASSERT_TRUE(hello.has_value()) << hello.error();
    EXPECT_EQ(as_string(hello->bytes), "hello");

    const struct {
        const char* request;
        const char* message;
    } cases[] = {
        {"/garbage.js", "cannot decompress /garbage.js: "},
        {"/long.txt", "cannot decompress /long.txt: unexpected size"},
        {"/short.txt", "cannot decompress /short.txt: unexpected size"},
        {"/truncated.txt", "cannot decompress /truncated.txt: truncated stream"},
        {"/missing", "no front-end file answers /missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = store.serve(c.request);
        ASSERT_FALSE(served.has_value());
        // Matched with starts_with because the decoder's own detail may follow the prefix, as for
        // garbage.js, whose expected text ends at the colon.
        EXPECT_TRUE(served.error().starts_with(c.message)) << served.error();
    }
}

// The program's own store: the root, the entry page's key and a page path of the front end's
// routing (a share link) all load the entry page as HTML, which needs the page's bytes to open
// with an HTML signature.
TEST(ProgramFileStore, ServesItsEntryPageForTheRootAndRoutedPaths) {
    // Uses the program's real tables through build_context, so this fails if the shipped entry
    // page does not sniff as HTML.
    auto context = build_context(prepare_file_store_tables());
    ASSERT_TRUE(context.has_value()) << context.error();
    const FrontendFileStore& store = context->file_store;
    const StoredFile* entry = store.find("/index.html");
    ASSERT_NE(entry, nullptr);
    auto entry_bytes = decompress_stored(*entry);
    ASSERT_TRUE(entry_bytes.has_value()) << entry_bytes.error();
    // Each request must return exactly the entry page's stored bytes; /index.html/ reaches it by
    // the trailing-slash rule and the share link by the fallback.
    for (const char* request : {"/", "/index.html/", "/s/k3Yx9QpZ"}) {
        SCOPED_TRACE(request);
        auto served = store.serve(request);
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ(served->bytes, *entry_bytes);
        EXPECT_EQ(served->content_type, "text/html");
    }
}

// Runs the generator on `dir`; returns its exit status and standard error.
std::pair<int, std::string> run_generator(const fs::path& dir, const std::string& extra = "") {
    // The output and error files are written beside dir and named after it, for example
    // collide.cpp and collide.err. Standard output is discarded, and std::system's raw status is
    // returned, which the tests only compare with zero.
    fs::path out = dir.parent_path() / (dir.filename().string() + ".cpp");
    fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
    // The arguments go in this order: input folder, output file, the word table, then any extra
    // options.
    std::string command = std::string("'") + ARDEL_FILE_STORE_GEN + "' '" + dir.string() + "' '" +
                          out.string() + "' table " + extra + " 2>'" + err.string() +
                          "' >/dev/null";
    int status = std::system(command.c_str());
    return {status, read_bytes(err)};
}

TEST(FileStoreGenerator, RefusesKeysThatCollideAndAMissingRequiredKey) {
    // The process id keeps concurrent runs apart, and removing the folder first clears anything an
    // earlier failed run left behind.
    fs::path root = fs::temp_directory_path() / ("ardel-gen-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "collide" / "a");
    std::ofstream(root / "collide" / "a" / "b.js") << "1";
    // Where a backslash is an ordinary file-name character, this file and a/b.js are distinct
    // files, but the key rule turns the backslash into a slash, so both form /a/b.js.
    std::ofstream(root / "collide" / "a\\b.js") << "2";
    auto [collide_status, collide_err] = run_generator(root / "collide");
    EXPECT_NE(collide_status, 0);
    EXPECT_NE(collide_err.find("both form key /a/b.js"), std::string::npos) << collide_err;

    fs::create_directories(root / "no-entry");
    std::ofstream(root / "no-entry" / "main.js") << "1";
    // The same folder passes without --require, as the check below shows, so the failure comes
    // from the required key alone.
    auto [missing_status, missing_err] = run_generator(root / "no-entry", "--require /index.html");
    EXPECT_NE(missing_status, 0);
    EXPECT_NE(missing_err.find("no file forms the required key /index.html"), std::string::npos)
        << missing_err;
    EXPECT_EQ(run_generator(root / "no-entry").first, 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace ardel::desktop
