// Tests of the update channel against real peers: keys and signatures made by Debian's
// minisign, manifests and packages served by a local https server whose certificate authority,
// made for the test, only the test trusts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ardel/base64.h"
#include "framework/minisign.h"
#include "framework/update_channel.h"

namespace ardel::framework {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened yields the empty string, which the
// port polling relies on.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Replaces the file's content; the temporary stream flushes and closes at the end of the
// statement.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a shell command with its output discarded. A non-zero status records a fatal failure naming
// the command.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Standard padded base64. For example, "a" leaves one byte: n = 97 << 16, so bits 18 up give 24
// ('Y') and bits 12 up give 16 ('Q'), and the result is "YQ==".
std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Encodes whole 3-byte groups. Writing i + 2 < size keeps the test from underflowing for
    // inputs shorter than 3, and leaves 0, 1 or 2 bytes over.
    for (; i + 2 < text.size(); i += 3) {
        unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 |
                     (unsigned char)text[i + 2];
        for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
    }
    // One leftover byte gives two characters plus "=="; two leftover bytes give three characters
    // plus "=".
    if (i + 1 == text.size()) {
        unsigned n = (unsigned char)text[i] << 16;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
        for (int s : {18, 12, 6}) out += kAlphabet[(n >> s) & 63];
        out += "=";
    }
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Keys, a certificate authority and a server, made once for all the tests.
class UpdateChannel : public ::testing::Test {
  protected:
    // Shared by every test of the suite and filled once in SetUpTestSuite.
    static inline fs::path dir;
    static inline fs::path root;  // what the server serves
    static inline int port = 0;
    static inline FILE* server = nullptr;

    static void SetUpTestSuite() {
        char pattern[] = "/tmp/ardel-updater-test-XXXXXX";
        dir = mkdtemp(pattern);
        root = dir / "www";
        fs::create_directories(root);
        std::string d = dir.string();
        for (const char* name : {"release", "other"})
            run("minisign -G -W -p " + d + "/" + name + ".pub -s " + d + "/" + name + ".key");
        run("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Ardel updater test CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
        run("cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile san.ext");
        std::string command = "python3 " ARDEL_UPDATER_TEST_DIR "/https_server.py --root " +
                              root.string() + " --cert " + d + "/server.pem --key " + d +
                              "/server.key";
        // popen's pipe is the server's standard input; its port comes through a file.
        server = popen((command + " > " + d + "/port").c_str(), "w");
        ASSERT_NE(server, nullptr);
        // Polls the port file up to 100 times at 100 ms, about ten seconds. A number is parsed
        // only once a full line ending in '\n' is there, so a half-written port is never read.
        for (int i = 0; i < 100 && port == 0; ++i) {
            usleep(100 * 1000);
            std::string text = read_file(dir / "port");
            if (!text.empty() && text.back() == '\n') port = std::stoi(text);
        }
        ASSERT_NE(port, 0) << "the https server did not start";
    }

    static void TearDownTestSuite() {
        // pclose also waits for the server process to exit.
        if (server) pclose(server);  // closing its input ends it
        fs::remove_all(dir);
    }

    static std::string url(std::string_view path) {
        return "https://127.0.0.1:" + std::to_string(port) + "/" + std::string(path);
    }

    // Trusts only the test CA, and a two-second stall limit keeps the stall test short.
    static FetchOptions trusting() {
        FetchOptions options;
        options.ca_file = (dir / "ca.pem").string();
        options.limits.stall_seconds = 2;
        return options;
    }

    // The public key is the base64 of the whole .pub file as minisign wrote it.
    static desktop::UpdaterConfig config(const char* key = "release") {
        desktop::UpdaterConfig config;
        config.endpoints = {url("latest.json")};
        config.pubkey = base64(read_file(dir / (std::string(key) + ".pub")));
        return config;
    }

    // Signs `file` (under the served root) with the named key; legacy or prehashed.
    static std::string sign(const std::string& file, const char* key, bool legacy) {
        fs::path path = root / file;
        std::string sig = (dir / (file + "." + key + ".minisig")).string();
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / key).string() +
            ".key -x " + sig + " -t 'ardel " + file + "' -m " + path.string());
        return read_file(sig);
    }

    static desktop::SemanticVersion version(const char* text) {
        return *desktop::parse_semantic_version(text);
    }
};

// For both signature forms, a good signature verifies and returns the trusted comment. Each fault
// is refused with its own message: one flipped bit, an edited comment, another key, a truncated
// file.
TEST_F(UpdateChannel, SignaturesOfBothFormsVerifyAndEveryFaultIsRefused) {
    write_file(root / "package.tar.gz", "the package of release 0.8.4\n");
    const auto package = bytes_of(read_file(root / "package.tar.gz"));
    auto key = read_public_key(config().pubkey);
    ASSERT_TRUE(key.has_value()) << key.error();
    auto other_key = read_public_key(config("other").pubkey);
    ASSERT_TRUE(other_key.has_value());

    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        std::string good = sign("package.tar.gz", "release", legacy);
        auto verified = verify_minisign(*key, package, good);
        ASSERT_TRUE(verified.has_value()) << verified.error();
        EXPECT_EQ(*verified, "ardel package.tar.gz");

        auto tampered = package;
        tampered[3] ^= 1;
        EXPECT_EQ(verify_minisign(*key, tampered, good).error(),
                  "the update's signature does not verify");

        std::string comment = good;
        // Swaps the five letters "ardel" in the trusted comment for "ARDEL" and leaves the
        // signature lines alone, so only the comment's own check fails.
        comment.replace(comment.find("ardel package"), 5, "ARDEL");
        EXPECT_EQ(verify_minisign(*key, package, comment).error(),
                  "the update's trusted comment does not verify");

        std::string by_other = sign("package.tar.gz", "other", legacy);
        auto refused = verify_minisign(*key, package, by_other);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().starts_with("the update was signed with another key (key id "))
            << refused.error();
        EXPECT_TRUE(verify_minisign(*other_key, package, by_other).has_value());

        // Cuts the signature 20 characters before its end, at the second newline, and after 10
        // characters. Each must be refused as unreadable, not as a bad signature.
        for (std::size_t cut : {good.size() - 20, good.find('\n', good.find('\n') + 1), std::size_t(10)}) {
            auto truncated = verify_minisign(*key, package, good.substr(0, cut));
            ASSERT_FALSE(truncated.has_value()) << cut;
            EXPECT_TRUE(truncated.error().starts_with("the update's signature cannot be read: "))
                << truncated.error();
        }
    }
}

// Only a version above 0.8.3 is offered. 0.8.3-rc.1 ranks below 0.8.3, build metadata makes no
// difference, and 0.8.10 beats 0.8.3 numerically, not as text.
TEST_F(UpdateChannel, ANewerVersionIsOfferedAndTheSameIsNot) {
    struct Case {
        const char* manifest_version;
        bool offered;
    };
    const Case cases[] = {
        {"0.8.4", true},         {"0.8.3", false},       {"0.8.2", false},
        {"0.9.0-beta.1", true},  {"0.8.3-rc.1", false},  {"0.8.3+build.7", false},
        {"1.0.0", true},         {"0.8.10", true},
    };
    for (const Case& c : cases) {
        // The manifest's signature value is not verified by the check, since an offer is still
        // made with it; verification happens at download.
        write_file(root / "latest.json",
                   std::string(R"({"version":")") + c.manifest_version +
                       R"(","notes":"Faster","pub_date":"2026-12-01T10:00:00Z","url":")" +
                       url("package.tar.gz") + R"(","signature":"c2ln"})");
        auto offered = check_for_update(config(), version("0.8.3"), trusting());
        ASSERT_TRUE(offered.has_value()) << offered.error();
        EXPECT_EQ(offered->has_value(), c.offered) << c.manifest_version;
        if (*offered) {
            EXPECT_EQ((*offered)->notes, "Faster");
            EXPECT_EQ((*offered)->pub_date, "2026-12-01T10:00:00Z");
            EXPECT_EQ((*offered)->url, url("package.tar.gz"));
        }
    }
}

// The version may come from "name". Among platforms, linux-x86_64-tgz wins over linux-x86_64. The
// check fails when no matching platform exists or the matching entry lacks a signature.
TEST_F(UpdateChannel, ThePackageIsFoundUnderTheTargetKey) {
    struct Case {
        std::string manifest;
        std::string url;  // empty: refused
    };
    const Case cases[] = {
        {R"({"name":"0.9.0","platforms":{"linux-x86_64":{"url":"https://a/plain","signature":"s"}}})",
         "https://a/plain"},
        {R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"https://a/plain","signature":"s"},
            "linux-x86_64-tgz":{"url":"https://a/tgz","signature":"s"}}})",
         "https://a/tgz"},
        {R"({"version":"0.9.0","platforms":{"windows-x86_64-nsis":{"url":"https://a/w","signature":"s"}}})",
         ""},
        {R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"https://a/plain"}}})", ""},
    };
    for (const Case& c : cases) {
        write_file(root / "latest.json", c.manifest);
        auto offered = check_for_update(config(), version("0.8.3"), trusting());
        if (c.url.empty()) {
            EXPECT_FALSE(offered.has_value()) << c.manifest;
        } else {
            ASSERT_TRUE(offered.has_value() && *offered) << c.manifest;
            EXPECT_EQ((*offered)->url, c.url);
        }
    }
}

TEST_F(UpdateChannel, FailuresOfTheCheckSayWhat) {
    write_file(root / "broken.json", "<html>maintenance</html>");
    write_file(root / "latest.json", R"({"version":"0.9.0","url":"https://x","signature":"s"})");
    struct Case {
        std::string endpoint;
        bool trust;
        std::string starts;
    };
    // Failures are a non-JSON body, a 404, an http endpoint refused before any fetch, a fetch
    // error on "to-http", and an unknown authority.
    const Case cases[] = {
        {url("broken.json"), true, "the update manifest is not valid JSON: "},
        {url("missing.json"), true, "the update server answered 404 for " + url("missing.json")},
        {"http://127.0.0.1:" + std::to_string(port) + "/latest.json", true,
         "update addresses must use https: http://"},
        {url("to-http"), true, "cannot fetch " + url("to-http") + ": "},
        {url("latest.json"), false, "cannot fetch " + url("latest.json") + ": "},  // unknown CA
    };
    for (const Case& c : cases) {
        desktop::UpdaterConfig cfg = config();
        cfg.endpoints = {c.endpoint};
        FetchOptions options = trusting();
        // /dev/null as the CA file trusts no authority, so the test server's certificate cannot be
        // verified.
        if (!c.trust) options.ca_file = "/dev/null";
        auto result = check_for_update(cfg, version("0.8.3"), options);
        ASSERT_FALSE(result.has_value()) << c.endpoint;
        EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
    }
}

// The "stall" path is given up by the two-second stall limit from trusting(). The 20-second bound
// only checks that the wait does not run on.
TEST_F(UpdateChannel, AStalledServerIsGivenUp) {
    desktop::UpdaterConfig cfg = config();
    cfg.endpoints = {url("stall")};
    auto started = std::chrono::steady_clock::now();
    auto result = check_for_update(cfg, version("0.8.3"), trusting());
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("cannot fetch " + url("stall") + ": ")) << result.error();
    EXPECT_LT(waited, std::chrono::seconds(20));
}

// The package's size, 27 for "release 0.8.4 package bytes", goes to on_start, and its pieces go to
// on_piece. The bytes come back only when the signature verifies.
TEST_F(UpdateChannel, OnlyAVerifiedPackageIsHandedOn) {
    write_file(root / "good.tar.gz", "release 0.8.4 package bytes");
    UpdateManifest manifest;
    manifest.url = url("good.tar.gz");
    // The manifest carries the base64 of the whole .minisig text.
    manifest.signature = base64(sign("good.tar.gz", "release", false));
    std::vector<std::size_t> pieces;
    std::optional<std::uint64_t> total;
    FetchOptions options = trusting();
    options.on_start = [&](std::optional<std::uint64_t> size) { total = size; };
    options.on_piece = [&](std::size_t piece) { pieces.push_back(piece); };
    auto package = download_verified(config(), manifest, options);
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_EQ(*package, bytes_of("release 0.8.4 package bytes"));
    EXPECT_EQ(total, 27u);
    EXPECT_FALSE(pieces.empty());

    auto wrong_key = download_verified(config("other"), manifest, trusting());
    ASSERT_FALSE(wrong_key.has_value());
    EXPECT_TRUE(wrong_key.error().starts_with("the update was signed with another key"));

    // One changed letter on the server after signing makes the same manifest fail verification.
    write_file(root / "good.tar.gz", "release 0.8.4 package bytez");  // changed on the server
    EXPECT_EQ(download_verified(config(), manifest, trusting()).error(),
              "the update's signature does not verify");
    // A signature field that is not base64 is refused as unreadable before any verification.
    manifest.signature = "not base64!";
    EXPECT_TRUE(download_verified(config(), manifest, trusting())
                    .error()
                    .starts_with("the update's signature cannot be read: "));
}

// Compares every pair of the ascending list both ways and with itself, so results must be exactly
// -1, 0 or 1. beta.2 < beta.11 shows numeric identifiers compare as numbers, and a pre-release
// ranks below its release.
TEST(SemanticVersions, PrecedenceFollowsTheSemverRules) {
    // In ascending order, from the semver.org example and a few more.
    const char* ordered[] = {"0.8.3-alpha",      "0.8.3-alpha.1", "0.8.3-alpha.beta",
                             "0.8.3-beta",       "0.8.3-beta.2",  "0.8.3-beta.11",
                             "0.8.3-rc.1",       "0.8.3",         "0.8.4",
                             "0.9.0",            "0.10.0",        "1.0.0"};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            int expected = i < j ? -1 : i > j ? 1 : 0;
            auto a = desktop::parse_semantic_version(ordered[i]);
            auto b = desktop::parse_semantic_version(ordered[j]);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(compare_versions(*a, *b), expected) << ordered[i] << " vs " << ordered[j];
        }
    }
    // Versions differing only in build metadata compare equal.
    EXPECT_EQ(compare_versions(*desktop::parse_semantic_version("0.8.3+a"),
                               *desktop::parse_semantic_version("0.8.3+b")),
              0);
}

}  // namespace
}  // namespace ardel::framework
