// Reading the update manifest and ordering semantic versions.
#include "framework/update_manifest.h"

#include <charconv>

namespace ardel::framework {
namespace {

// True only for a non-empty run of ASCII digits, so "" and "1a" are not numeric.
bool numeric(std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Compares two dot-separated pre-release parts; an empty part (a release) is the greater.
int compare_pre(std::string_view a, std::string_view b) {
    // A release has no pre-release part: "" against "rc.1" gives 1 - 0 = 1, so the release is
    // newer; two empty parts give 0.
    if (a.empty() || b.empty()) return a.empty() - b.empty();
    while (true) {
        // x and y are the current identifiers; find returns npos when no dot is left, so substr
        // takes the rest of the part.
        std::string_view x = a.substr(0, a.find('.')), y = b.substr(0, b.find('.'));
        if (numeric(x) && numeric(y)) {
            // Equal-length digit runs without leading zeros compare as text; longer is larger.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (numeric(x) != numeric(y)) {
            // A numeric identifier ranks below an alphanumeric one: "1" against "alpha" gives -1.
            return numeric(x) ? -1 : 1;
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
        // After equal identifiers, the side that has more of them is greater: "alpha.1" against
        // "alpha" gives 1 - 0 = 1; when both end, the result is 0.
        bool a_more = x.size() < a.size(), b_more = y.size() < b.size();
        if (!a_more || !b_more) return a_more - b_more;
        // Skips the identifier and its dot on each side.
        a.remove_prefix(x.size() + 1);
        b.remove_prefix(y.size() + 1);
    }
}

// Missing keys and non-string values both read as absent, so a numeric version counts as no
// version at all.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

int compare_versions(const desktop::SemanticVersion& a, const desktop::SemanticVersion& b) {
    // Major, minor and patch decide in that order, so 1.2.0 against 1.10.0 returns -1 at minor;
    // only a tie on all three falls to the pre-release.
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    return compare_pre(a.pre, b.pre);
}

std::expected<UpdateManifest, std::string> read_manifest(std::string_view body,
                                                         std::string_view target,
                                                         std::string_view kind) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected("the update manifest is not valid JSON: " + std::string(error.what()));
    }
    if (!json.is_object())
        return std::unexpected(std::string("the update manifest is not a JSON object"));
    auto version_text = optional_text(json, "version");
    if (!version_text) version_text = optional_text(json, "name");
    if (!version_text) return std::unexpected(std::string("the update manifest names no version"));
    auto version = desktop::parse_semantic_version(*version_text);
    if (!version) return std::unexpected("the update manifest's version is unusable: " + version.error());

    UpdateManifest manifest;
    manifest.version = std::move(*version);
    manifest.notes = optional_text(json, "notes");
    manifest.pub_date = optional_text(json, "pub_date");
    const nlohmann::json* package = &json;
    // When platforms is an object, the top-level url and signature are ignored; with the defaults,
    // "linux-x86_64-tgz" is tried, then "linux-x86_64", and a missing or non-object entry fails.
    if (auto platforms = json.find("platforms"); platforms != json.end() && platforms->is_object()) {
        std::string first = std::string(target) + "-" + std::string(kind);
        auto found = platforms->find(first);
        if (found == platforms->end()) found = platforms->find(std::string(target));
        if (found == platforms->end() || !found->is_object())
            return std::unexpected("the update manifest has no package for " + std::string(target));
        package = &*found;
    }
    auto url = optional_text(*package, "url");
    auto signature = optional_text(*package, "signature");
    if (!url || !signature)
        return std::unexpected("the update manifest's package for " + std::string(target) +
                               " lacks its url or signature");
    manifest.url = std::move(*url);
    manifest.signature = std::move(*signature);
    // json moves out last because package may point into it; url and signature were copied out
    // first.
    manifest.raw = std::move(json);
    return manifest;
}

}  // namespace ardel::framework
