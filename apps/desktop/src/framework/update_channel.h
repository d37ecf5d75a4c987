// The update channel: check the compiled endpoint for a newer version, then download its
// package and verify it against the compiled public key. Nothing here installs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "context/config.h"
#include "framework/https_fetch.h"
#include "framework/update_manifest.h"

namespace ardel::framework {

// The manifest is small and answers quickly: a whole check takes at most this long.
inline constexpr long kManifestSeconds = 30;

// Fetches the manifest from the first endpoint and answers it when its version is newer than
// `current`, nothing when it is not.
std::expected<std::optional<UpdateManifest>, std::string> check_for_update(
    const desktop::UpdaterConfig& config, const desktop::SemanticVersion& current,
    FetchOptions options = {});

// Downloads the manifest's package and answers its bytes once its Minisign signature
// verifies with the configuration's public key; otherwise fails and keeps nothing.
std::expected<std::vector<std::uint8_t>, std::string> download_verified(
    const desktop::UpdaterConfig& config, const UpdateManifest& manifest,
    const FetchOptions& options = {});

}  // namespace ardel::framework
