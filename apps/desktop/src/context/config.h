// The desktop program's compiled configuration: identity, main window, front-end source,
// package contents and the settings of its platform facilities.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::desktop {

// A semantic version (semver.org 2.0): three numbers and optional pre-release and build parts.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers without the leading "-", empty when absent
    std::string build;  // build metadata without the leading "+", empty when absent

    // "major.minor.patch", then "-pre" and "+build" when present, e.g. "0.8.3".
    std::string to_string() const;

    bool operator==(const SemanticVersion&) const = default;
};

// Parses `text` as a semantic version. Numbers have no leading zeros; pre-release and build
// identifiers are non-empty runs of [0-9A-Za-z-], numeric pre-release identifiers without
// leading zeros. The error names the text and what is wrong with it.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// One window of the configuration, with the values a window gets unless told otherwise.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;     // page in the front-end file store, e.g. "index.html"
    double width = 800;  // inner size, logical units
    double height = 600;
    std::optional<double> x;  // no position: the system chooses
    std::optional<double> y;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool transparent = false;
    bool skip_taskbar = false;
    bool center = false;
    bool drag_drop = true;          // dropped files reach the shell's drop listener
    bool incognito = false;         // web storage and databases persist between runs
    bool use_https_scheme = false;  // the front end is served over plain http
};

// Settings of the updater facility (JSON keys `endpoints`, `pubkey`, `windows`.`installMode`).
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    // Minisign public key: base64 of its two-line text form (comment line, key line).
    std::string pubkey;
    std::string windows_install_mode;
    // Certificate authorities to trust instead of the system's; empty in the program, set by
    // test builds that serve updates from a local test server.
    std::string ca_file;
};

// The whole compiled configuration. Nothing in it is read from disk or the environment.
struct AppConfig {
    // Product identity, held as the package information.
    std::string product_name;
    SemanticVersion version;
    std::string identifier;
    std::string package_authors;
    std::string package_description;
    std::string package_name;

    std::vector<WindowConfig> windows;  // exactly one: "main"

    // Deep-link facility (JSON key path `desktop`.`schemes`).
    std::vector<std::string> deep_link_schemes;
    UpdaterConfig updater;

    // Build time only: the development server and the front end's build folder (relative to
    // the desktop program's folder).
    std::string dev_url;
    std::string frontend_dist;

    // Packaging only, relative to the desktop program's folder.
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_bins;

    // The window with `label`, or nullptr.
    const WindowConfig* find_window(std::string_view label) const;
};

// The compiled-in texts that are parsed while the context is built.
inline constexpr std::string_view kVersionText = "0.8.3";
inline constexpr std::string_view kDevUrlText = "http://localhost:5173";

// Checks that `text` is an absolute http or https address with a host and, when given, a port
// in 1..65535. Returns the text unchanged, or the reason it does not parse.
std::expected<std::string, std::string> parse_dev_url(std::string_view text);

// Builds the compiled configuration, parsing `version_text` and `dev_url_text`; fails with the
// parse error when either does not parse.
std::expected<AppConfig, std::string> compiled_config(std::string_view version_text = kVersionText,
                                                      std::string_view dev_url_text = kDevUrlText);

}  // namespace ardel::desktop
