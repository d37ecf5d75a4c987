// The compiled configuration's values and the parsers for its version and development address.
#include "context/config.h"

#include <charconv>

namespace ardel::desktop {
namespace {

// Wraps the text in double quotes without escaping it; used only to build error messages.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts only ASCII letters, digits and the hyphen; no byte of a non-ASCII character matches.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Parses one of the three numbers; leading zeros and overflow are errors.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view what) {
    if (part.empty()) return std::unexpected("empty " + std::string(what) + " version number");
    // Characters are checked before from_chars, so a sign or a space gets its own message instead
    // of a parse failure.
    for (char c : part) {
        if (!is_digit(c)) {
            return std::unexpected("unexpected character " + quoted(std::string_view(&c, 1)) +
                                   " in " + std::string(what) + " version number");
        }
    }
    // A lone "0" is allowed, while "01" is refused.
    if (part.size() > 1 && part[0] == '0') {
        return std::unexpected("leading zero in " + std::string(what) + " version number");
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Since only digits remain, the one failure left for from_chars is a value above 2^64-1.
    if (ec != std::errc() || end != part.data() + part.size()) {
        return std::unexpected(std::string(what) + " version number is too large");
    }
    return value;
}

// Checks the dot-separated identifiers of a pre-release (`numeric_rule`) or build part.
std::expected<void, std::string> check_identifiers(std::string_view part, std::string_view what,
                                                   bool numeric_rule) {
    // A part left empty after its separator is refused, for example "1.0.0-" or "1.0.0+".
    if (part.empty()) return std::unexpected("empty " + std::string(what));
    std::size_t start = 0;
    while (true) {
        std::size_t dot = part.find('.', start);
        // The last identifier runs to the end of the part.
        std::string_view id = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches doubled dots and dots at either end, as in "alpha..1" or ".1".
        if (id.empty()) return std::unexpected("empty identifier in " + std::string(what));
        bool numeric = true;
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return std::unexpected("unexpected character " + quoted(std::string_view(&c, 1)) +
                                       " in " + std::string(what));
            }
            numeric = numeric && is_digit(c);
        }
        // Leading zeros are refused only in numeric pre-release identifiers: "1.0.0-01" fails
        // while "1.0.0+01" passes.
        if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') {
            return std::unexpected("leading zero in numeric identifier of " + std::string(what));
        }
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

}  // namespace

// For example 1.2.3 with pre "rc.1" and build "b5" gives "1.2.3-rc.1+b5".
std::string SemanticVersion::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) text += "-" + pre;
    if (!build.empty()) text += "+" + build;
    return text;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return std::unexpected("invalid semantic version " + quoted(text) + ": " + why);
    };
    std::string_view rest = text;
    SemanticVersion version;
    // The build part is split off first, at the first "+", so a hyphen inside it, as in
    // "1.0.0+a-b", stays in the build and does not start a pre-release.
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (auto ok = check_identifiers(version.build, "build metadata", false); !ok) {
            return fail(ok.error());
        }
        rest = rest.substr(0, plus);
    }
    // The first "-" in what remains starts the pre-release; "1.0.0-rc.1" leaves "1.0.0" for the
    // numbers.
    if (std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
        version.pre = std::string(rest.substr(minus + 1));
        if (auto ok = check_identifiers(version.pre, "pre-release", true); !ok) {
            return fail(ok.error());
        }
        rest = rest.substr(0, minus);
    }
    std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
    const char* names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos) {
            return fail("expected three numbers separated by \".\"");
        }
        auto number = parse_number(rest.substr(0, dot), names[i]);
        if (!number) return fail(number.error());
        *numbers[i] = *number;
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
    }
    return version;
}

std::expected<std::string, std::string> parse_dev_url(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return std::unexpected("invalid development address " + quoted(text) + ": " + why);
    };
    std::string_view rest;
    if (text.starts_with("http://")) {
        rest = text.substr(7);
    } else if (text.starts_with("https://")) {
        rest = text.substr(8);
    } else {
        return fail("expected an http or https address");
    }
    // The authority ends at the first "/", "?" or "#", or at the end of the text.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return fail("unexpected user information");
    std::string_view host = authority;
    // A colon counts as a port separator only when no "]" follows it, so the colons inside a
    // bracketed host such as "[::1]" stay in the host; "localhost:5173" splits into localhost and
    // 5173.
    if (std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        // Empty text, a sign and trailing characters all fail here; 0 and values above 65535 are
        // refused separately.
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
            value > 65535) {
            return fail("invalid port " + quoted(port));
        }
    }
    if (host.empty()) return fail("empty host");
    for (char c : host) {
        // Control bytes, space, backslash and "%" are refused in the host; every other byte is
        // accepted.
        if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '%') {
            return fail("invalid host " + quoted(host));
        }
    }
    // The text comes back exactly as given, not normalized.
    return std::string(text);
}

const WindowConfig* AppConfig::find_window(std::string_view label) const {
    // A linear scan that returns the first window whose label matches exactly.
    for (const WindowConfig& window : windows) {
        if (window.label == label) return &window;
    }
    return nullptr;
}

std::expected<AppConfig, std::string> compiled_config(std::string_view version_text,
                                                      std::string_view dev_url_text) {
    // Both texts are parsed before any field is set, and a version error is reported ahead of an
    // address error.
    auto version = parse_semantic_version(version_text);
    if (!version) return std::unexpected(version.error());
    auto dev_url = parse_dev_url(dev_url_text);
    if (!dev_url) return std::unexpected(dev_url.error());

    AppConfig config;
    config.product_name = "Ardel";
    config.version = *version;
    config.identifier = "com.quorvex.studio";
    config.package_authors = "Ardel";
    config.package_description = "Ardel drawing review and markup, the native desktop shell";
    config.package_name = "ardel";

    WindowConfig main;
    main.label = "main";
    main.title = "Ardel";
    main.url = "index.html";
    main.width = 1440;
    main.height = 900;
    config.windows.push_back(std::move(main));

    config.deep_link_schemes = {"ardel"};

    config.updater.endpoints = {"https://accounts.ardel.app/downloads/ardel/latest.json"};
    // Base64 of the two lines "untrusted comment: minisign public key: 16B560EEDFC31719" and the
    // key line ("Ed", key id, Ed25519 key). The secret key is kept off the repository.
    config.updater.pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDE2QjU2MEVFREZDMzE3MTkKUldRWkY4UGY3"
        "bUMxRnNCbTR0SnU1QXFTdWZuV0ZCVEorWFl2N0VyeGdEZW5mbVYrS3NkdkFwd1oK";
    config.updater.windows_install_mode = "passive";

    config.dev_url = *dev_url;
    config.frontend_dist = "../web/dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.external_bins = {"binaries/ardel-ocr"};
    return config;
}

}  // namespace ardel::desktop
