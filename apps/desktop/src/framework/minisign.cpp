// Minisign signature checks on OpenSSL's Ed25519 and BLAKE2b-512.
#include "framework/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ardel/base64.h"

namespace ardel::framework {
namespace {

// Deleters that free the OpenSSL objects below on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Checks a plain Ed25519 signature of `message` under the key's 32 raw bytes. Ed25519 does its own
// hashing, so no digest is given to the init call and the whole message goes to a single
// EVP_DigestVerify call. Any setup failure counts as a bad signature.
bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

// The buffer is sized for the largest digest OpenSSL writes, then cut to the reported size, which
// is 64 bytes for BLAKE2b-512.
std::expected<std::vector<std::uint8_t>, std::string> blake2b512(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1)
        return std::unexpected(std::string("BLAKE2b-512 is not available"));
    digest.resize(size);
    return digest;
}

// The lines of `text`, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // A final line without a line end is kept, and a text ending in "\n" gives no empty last line:
    // "a\r\nb\n" gives "a" and "b". Empty lines in between are kept, so line positions stay fixed.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

// Hex of the eight key-id bytes, written from the last byte to the first, for error messages.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 7; i >= 0; --i) {
        text += kHex[key_id[i] >> 4];
        text += kHex[key_id[i] & 15];
    }
    return text;
}

// `base64_text` is the whole key file in base64, and its second line is base64 again. The decoded
// key is 42 bytes: the two-byte algorithm tag "Ed", the 8-byte key id and the 32-byte public key.
// Lines after the second are ignored.
std::expected<MinisignPublicKey, std::string> read_public_key(std::string_view base64_text) {
    auto fail = [](const std::string& why) {
        return std::unexpected("the update public key cannot be read: " + why);
    };
    auto text = decode_base64(base64_text);
    if (!text) return fail(text.error());
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() < 2) return fail("expected a comment line and a key line");
    auto raw = decode_base64(lines[1]);
    if (!raw) return fail(raw.error());
    if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail("not an Ed25519 Minisign key");
    MinisignPublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

// Succeeds only when both the signature of the data and the signature of the trusted comment
// verify, and then answers the trusted comment's text. Lines after the fourth are ignored.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view signature_text) {
    auto unreadable = [](const std::string& why) {
        return std::unexpected("the update's signature cannot be read: " + why);
    };
    auto lines = lines_of(signature_text);
    if (lines.size() < 4) return unreadable("expected four lines");
    if (!lines[0].starts_with("untrusted comment:"))
        return unreadable("the first line is not an untrusted comment");
    auto signature = decode_base64(lines[1]);
    if (!signature) return unreadable(signature.error());
    // 74 bytes: the two-byte algorithm tag, the 8-byte key id and the 64-byte signature.
    if (signature->size() != 74) return unreadable("the signature line has the wrong length");
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted)) return unreadable("the third line is not a trusted comment");
    auto global = decode_base64(lines[3]);
    if (!global) return unreadable(global.error());
    if (global->size() != 64) return unreadable("the global signature has the wrong length");

    // With the tag "ED" the signature covers the BLAKE2b-512 digest of the data; with "Ed" it
    // covers the data itself.
    bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !legacy) return unreadable("unknown signature algorithm");
    std::array<std::uint8_t, 8> key_id;
    std::copy_n(signature->begin() + 2, 8, key_id.begin());
    // The key id is compared before any cryptography, so a file signed with another key gets its
    // own message naming both ids.
    if (key_id != key.key_id)
        return std::unexpected("the update was signed with another key (key id " +
                               key_id_text(key_id) + ", expected " + key_id_text(key.key_id) + ")");
    std::span<const std::uint8_t, 64> sig(signature->data() + 10, 64);

    std::vector<std::uint8_t> digest;
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        auto hashed = blake2b512(data);
        if (!hashed) return std::unexpected(hashed.error());
        digest = std::move(*hashed);
        message = digest;
    }
    if (!ed25519_verify(key, message, sig))
        return std::unexpected(std::string("the update's signature does not verify"));

    // The global signature covers the 64 signature bytes followed by the comment text after its
    // prefix, which binds the comment to this signature of this data.
    std::string_view comment = lines[2].substr(kTrusted.size());
    std::vector<std::uint8_t> signed_comment(sig.begin(), sig.end());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key, signed_comment, std::span<const std::uint8_t, 64>(global->data(), 64)))
        return std::unexpected(std::string("the update's trusted comment does not verify"));
    return std::string(comment);
}

}  // namespace ardel::framework
