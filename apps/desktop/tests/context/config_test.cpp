// Tests of the compiled configuration: version and address parsing, the values, the update key.
#include "context/config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ardel/base64.h"
#include "context/context.h"

namespace ardel::desktop {
namespace {

// Each case must parse to the given parts and print back as the same text, so the parser keeps
// pre-release and build metadata exactly as written. The last case is the largest 64-bit unsigned
// value. "1.0.0+001" shows that a leading zero is allowed in build metadata, while the refusing
// test rejects one in a numeric pre-release identifier.
TEST(SemanticVersion, ParsesValidVersions) {
    const struct {
        const char* text;
        SemanticVersion version;
    } cases[] = {
        {"0.8.3", {0, 8, 3, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
        {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
        {"1.0.0-x-y.0a", {1, 0, 0, "x-y.0a", ""}},
        {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
        {"1.0.0+build-1-0", {1, 0, 0, "", "build-1-0"}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},
        {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case text to any failure inside the loop, so a failing case is
        // named among the others.
        SCOPED_TRACE(c.text);
        auto parsed = parse_semantic_version(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.version);
        // to_string must rebuild the input exactly: for "1.0.0-beta+exp.sha.5114f85" it puts "-"
        // before the pre-release and "+" before the build metadata.
        EXPECT_EQ(parsed->to_string(), c.text);
    }
}

TEST(SemanticVersion, RefusesInvalidVersions) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "invalid semantic version \"\": expected three numbers separated by \".\""},
        {"0.8", "invalid semantic version \"0.8\": expected three numbers separated by \".\""},
        {"0.8.3.1",
         "invalid semantic version \"0.8.3.1\": unexpected character \".\" in patch "
         "version number"},
        {"01.8.3", "invalid semantic version \"01.8.3\": leading zero in major version number"},
        {"0..3", "invalid semantic version \"0..3\": empty minor version number"},
        {"v0.8.3",
         "invalid semantic version \"v0.8.3\": unexpected character \"v\" in major "
         "version number"},
        {" 0.8.3",
         "invalid semantic version \" 0.8.3\": unexpected character \" \" in major "
         "version number"},
        {"0.8.3-", "invalid semantic version \"0.8.3-\": empty pre-release"},
        {"0.8.3-01",
         "invalid semantic version \"0.8.3-01\": leading zero in numeric identifier "
         "of pre-release"},
        {"0.8.3-a..b", "invalid semantic version \"0.8.3-a..b\": empty identifier in pre-release"},
        {"0.8.3+", "invalid semantic version \"0.8.3+\": empty build metadata"},
        {"0.8.3+a_b",
         "invalid semantic version \"0.8.3+a_b\": unexpected character \"_\" in "
         "build metadata"},
        {"18446744073709551616.0.0",
         "invalid semantic version \"18446744073709551616.0.0\": "
         "major version number is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_semantic_version(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.message);
    }
}

// Accepted addresses come back unchanged, including a trailing "/" and a bracketed IPv6 host;
// refused ones get the prefix built in the comparison. Ports must lie in 1..65535, so 0, 65536 and
// an empty port after ":" are refused, as is any user part before "@".
TEST(DevUrl, AcceptsHttpAddressesOnly) {
    const struct {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"http://localhost:5173", nullptr},
        {"http://localhost:5173/", nullptr},
        {"https://127.0.0.1/app", nullptr},
        {"http://[::1]:5173", nullptr},
        {"localhost:5173", "expected an http or https address"},
        {"ftp://localhost", "expected an http or https address"},
        {"http://:5173", "empty host"},
        {"http://localhost:0", "invalid port \"0\""},
        {"http://localhost:65536", "invalid port \"65536\""},
        {"http://localhost:", "invalid port \"\""},
        {"http://local host", "invalid host \"local host\""},
        {"http://user@localhost", "unexpected user information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_dev_url(c.text);
        if (!c.error) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, c.text);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(),
                      "invalid development address \"" + std::string(c.text) + "\": " + c.error);
        }
    }
}

// Each call spoils only one of the two values and passes the program's own text for the other, so
// the error can only come from the spoiled one.
TEST(CompiledConfig, StopsOnAValueThatDoesNotParse) {
    auto bad_version = compiled_config("0.8", kDevUrlText);
    ASSERT_FALSE(bad_version.has_value());
    EXPECT_EQ(bad_version.error(),
              "invalid semantic version \"0.8\": expected three numbers separated by \".\"");
    auto bad_url = compiled_config(kVersionText, "localhost:5173");
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_EQ(bad_url.error(),
              "invalid development address \"localhost:5173\": expected an http or https address");
}

// The values are read through a full context built from the file store tables, not through
// compiled_config alone, so the window's page can be looked up in the same store.
TEST(CompiledConfig, HoldsTheProgramsValues) {
    auto context = build_context(prepare_file_store_tables());
    ASSERT_TRUE(context.has_value()) << context.error();
    const AppConfig& config = context->config;

    EXPECT_EQ(config.product_name, "Ardel");
    EXPECT_EQ(config.version, (SemanticVersion{0, 8, 3, "", ""}));
    EXPECT_EQ(config.product_name + " v" + config.version.to_string(), "Ardel v0.8.3");
    EXPECT_EQ(config.identifier, "com.quorvex.studio");
    EXPECT_EQ(config.package_authors, "Ardel");
    EXPECT_EQ(config.package_name, "ardel");
    EXPECT_FALSE(config.package_description.empty());
    EXPECT_EQ(config.package_description.find('\n'), std::string::npos);

    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig* main = config.find_window("main");
    // find_window must point at the element inside windows, not at a copy.
    ASSERT_EQ(main, &config.windows[0]);
    EXPECT_EQ(main->title, "Ardel");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->width, 1440);
    EXPECT_EQ(main->height, 900);
    EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable &&
                main->decorations && main->visible && main->focus && main->drag_drop);
    EXPECT_FALSE(main->maximized || main->fullscreen || main->always_on_top || main->transparent ||
                 main->skip_taskbar || main->center || main->incognito || main->use_https_scheme);
    // Each position and size limit must test false, meaning none of them is set.
    EXPECT_FALSE(main->x || main->y || main->min_width || main->min_height || main->max_width ||
                 main->max_height);
    // The window's page is in the store.
    EXPECT_NE(context->file_store.find("/" + main->url), nullptr);

    EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"ardel"});
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    const std::string& endpoint = config.updater.endpoints[0];
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/downloads/ardel/latest.json")) << endpoint;
    EXPECT_EQ(endpoint.find('/', 8),
              endpoint.size() - std::string("/downloads/ardel/latest.json").size());
    EXPECT_EQ(config.updater.windows_install_mode, "passive");

    EXPECT_EQ(config.dev_url, "http://localhost:5173");
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(config.external_bins, std::vector<std::string>{"binaries/ardel-ocr"});
}

// The key has the Minisign public-key form: 152 base64 characters without padding that decode
// to two lines of 56 characters, each ended by a line feed; the first is the comment ending in
// the key id as 16 hex digits, the second the base64 of "Ed", the key id and the Ed25519 key.
TEST(CompiledConfig, UpdateKeyHasTheMinisignPublicKeyForm) {
    // The sizes follow from base64: 152 characters without padding decode to 152 / 4 * 3 = 114
    // bytes. That is two lines of 56 characters plus a line feed each, so the feeds sit at 56 and
    // 113 and the second line starts at 57.
    auto config = compiled_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    const std::string& key = config->updater.pubkey;
    ASSERT_EQ(key.size(), 152u);
    EXPECT_EQ(key.find('='), std::string::npos);

    auto text = decode_base64(key);
    ASSERT_TRUE(text.has_value()) << text.error();
    ASSERT_EQ(text->size(), 114u);
    std::string lines(text->begin(), text->end());
    ASSERT_EQ(lines[56], '\n');
    ASSERT_EQ(lines[113], '\n');
    std::string comment = lines.substr(0, 56);
    std::string key_line = lines.substr(57, 56);
    EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
    EXPECT_EQ(key_line.find('\n'), std::string::npos);

    // The 56-character key line decodes to 42 bytes: two for "Ed", eight for the key id and 32 for
    // the Ed25519 key.
    auto key_bytes = decode_base64(key_line);
    ASSERT_TRUE(key_bytes.has_value()) << key_bytes.error();
    ASSERT_EQ(key_bytes->size(), 42u);
    EXPECT_EQ((*key_bytes)[0], 'E');
    EXPECT_EQ((*key_bytes)[1], 'd');

    // The comment's 16 hex digits are the key id, read as a little-endian number.
    std::uint64_t key_id = 0;
    // Bytes 2 to 9 are read from the last to the first, so byte 2 ends up lowest. %016llX then
    // prints 16 upper-case, zero-padded digits, which must equal the last 16 of the comment's 56
    // characters (56 − 40 = 16).
    for (int i = 7; i >= 0; --i) key_id = key_id << 8 | (*key_bytes)[2 + i];
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(key_id));
    EXPECT_EQ(comment.substr(40), hex);
}

// These deleters let unique_ptr free the OpenSSL objects on every return path, including the early
// return of a failed ASSERT.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// EXPECT is used instead of ASSERT because the function returns a value. A file that does not open
// is reported, and the empty text it yields makes the later checks fail.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Ed25519 is verified in one shot: the init takes no digest and EVP_DigestVerify gets the whole
// message, as OpenSSL requires for this key type. The signature length is fixed at 64, and any
// setup failure returns false instead of throwing, so it counts as a failed check.
bool ed25519_verify(const std::vector<std::uint8_t>& public_key, std::string_view message,
                    const std::uint8_t* signature) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), signature, 64,
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// A file signed with the release key's secret half (kept off the repository) verifies with the
// compiled key, so the key is the release key and not merely well formed. The signature is
// Minisign's prehashed form: Ed25519 over the file's BLAKE2b-512, and a global signature over
// the signature and the trusted comment.
TEST(CompiledConfig, UpdateKeyVerifiesASignatureOfTheReleaseKey) {
    auto config = compiled_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    auto key_text = decode_base64(config->updater.pubkey);
    ASSERT_TRUE(key_text.has_value());
    // From the decoded key text this takes the second line without its line feed, characters 57 to
    // 112.
    auto key = decode_base64(std::string(key_text->begin() + 57, key_text->end() - 1));
    ASSERT_TRUE(key.has_value() && key->size() == 42);
    // Skipping "Ed" and the 8-byte key id leaves the 32-byte raw public key.
    std::vector<std::uint8_t> public_key(key->begin() + 10, key->end());

    const std::string dir = ARDEL_CONTEXT_SIGNING_DIR;
    // The .minisig file is read as four lines in order: untrusted comment, signature, trusted
    // comment, global signature.
    std::istringstream lines(read_text(dir + "/package.txt.minisig"));
    std::string untrusted, signature_line, trusted, global_line;
    std::getline(lines, untrusted);
    std::getline(lines, signature_line);
    std::getline(lines, trusted);
    std::getline(lines, global_line);
    auto signature = decode_base64(signature_line);
    auto global = decode_base64(global_line);
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is a bare 64 bytes.
    ASSERT_TRUE(signature.has_value() && signature->size() == 74);
    ASSERT_TRUE(global.has_value() && global->size() == 64);
    // An upper-case "ED" marks the prehashed form, unlike the key's "Ed". The next check requires
    // the signature's key id to equal the compiled key's.
    EXPECT_EQ(std::string(signature->begin(), signature->begin() + 2), "ED");
    EXPECT_TRUE(std::equal(signature->begin() + 2, signature->begin() + 10, key->begin() + 2));

    auto blake2b = [](std::string_view data) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr),
                  1);
        return std::string(reinterpret_cast<char*>(digest), size);
    };
    std::string package = read_text(dir + "/package.txt");
    const std::uint8_t* sig = signature->data() + 10;
    EXPECT_TRUE(ed25519_verify(public_key, blake2b(package), sig));
    // Flipping the low bit of the first byte must make verification fail, which shows that the
    // check above does not pass for any input.
    std::string tampered = package;
    tampered[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(public_key, blake2b(tampered), sig));

    ASSERT_TRUE(trusted.starts_with("trusted comment: "));
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its 17-character "trusted comment: " prefix.
    std::string signed_comment(sig, sig + 64);
    signed_comment += trusted.substr(17);
    EXPECT_TRUE(ed25519_verify(public_key, signed_comment, global->data()));
}

}  // namespace
}  // namespace ardel::desktop
