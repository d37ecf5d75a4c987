// Checking Minisign signatures with OpenSSL: Ed25519 over the data (the legacy form "Ed") or
// over its BLAKE2b-512 digest (the prehashed form "ED"), the key identifier, and the global
// signature over the signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ardel::framework {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key id as Minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Reads a public key from base64 of its text form (a comment line, then the key line), as
// the configuration holds it.
std::expected<MinisignPublicKey, std::string> read_public_key(std::string_view base64_text);

// Checks `signature_text` (a .minisig file's text: untrusted comment, signature, trusted
// comment, global signature) over `data` with `key`. Answers the trusted comment.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view signature_text);

}  // namespace ardel::framework
