// The update channel's manifest: the offered version, its notes and date, and the package of
// this build's target, and the order of semantic versions that decides whether it is newer.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context/config.h"

namespace ardel::framework {

// This build's target key in a manifest's `platforms`, and the kind of its installer; the key,
// a hyphen and the kind is taken first.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
inline constexpr std::string_view kInstallerKind = "tgz";

// Semantic-version precedence: negative, zero or positive as `a` is older than, as old as, or
// newer than `b`. Build metadata does not count.
int compare_versions(const desktop::SemanticVersion& a, const desktop::SemanticVersion& b);

struct UpdateManifest {
    desktop::SemanticVersion version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // the package's address
    std::string signature;  // base64 of the package's .minisig text
    nlohmann::json raw;
};

// Reads a manifest: `version` (or `name`), optional `notes` and `pub_date`, and `url` and
// `signature` at the top or under `platforms` keyed by target (`target`-`kind` first).
std::expected<UpdateManifest, std::string> read_manifest(std::string_view body,
                                                         std::string_view target = kUpdateTarget,
                                                         std::string_view kind = kInstallerKind);

}  // namespace ardel::framework
