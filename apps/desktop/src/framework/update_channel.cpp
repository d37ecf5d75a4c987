// Checking the update channel and downloading a verified package.
#include "framework/update_channel.h"

#include "ardel/base64.h"
#include "framework/minisign.h"

namespace ardel::framework {

std::expected<std::optional<UpdateManifest>, std::string> check_for_update(
    const desktop::UpdaterConfig& config, const desktop::SemanticVersion& current,
    FetchOptions options) {
    // Only the first endpoint is ever asked; the others are not tried when it fails.
    if (config.endpoints.empty())
        return std::unexpected(std::string("no update endpoint is configured"));
    // `options` is a copy, so these manifest limits (1 << 20 = 1,048,576 bytes, kManifestSeconds)
    // do not reach the caller's options or the package download.
    options.limits.total_seconds = kManifestSeconds;
    options.limits.max_bytes = 1 << 20;
    auto body = https_get(config.endpoints.front(), options);
    if (!body) return std::unexpected(body.error());
    auto manifest = read_manifest(std::string_view(reinterpret_cast<const char*>(body->data()),
                                                   body->size()));
    if (!manifest) return std::unexpected(manifest.error());
    // A version equal to or older than the running one gives an empty result, which means no
    // update, not a failure.
    if (compare_versions(manifest->version, current) <= 0) return std::nullopt;
    return std::move(*manifest);
}

std::expected<std::vector<std::uint8_t>, std::string> download_verified(
    const desktop::UpdaterConfig& config, const UpdateManifest& manifest,
    const FetchOptions& options) {
    // The key and the signature are read first: nothing is downloaded for an update that
    // cannot be checked.
    auto key = read_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    auto signature = decode_base64(manifest.signature);
    if (!signature)
        return std::unexpected("the update's signature cannot be read: " + signature.error());
    // The package is fetched with the caller's options unchanged, without the manifest's size and
    // time limits.
    auto package = https_get(manifest.url, options);
    if (!package) return std::unexpected(package.error());
    // The whole package is checked against the decoded signature, and the bytes are returned only
    // once that check passes.
    auto verified = verify_minisign(
        *key, *package,
        std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
    if (!verified) return std::unexpected(verified.error());
    return std::move(*package);
}

}  // namespace ardel::framework
