// A URL parser and serializer that follows the WHATWG URL Standard: parsing with or without a
// base, special and non-special schemes, opaque paths, IPv4, IPv6, opaque and domain hosts
// (domain names through ICU's UTS #46 processing), and the serializer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::url {

// A parsed host. `text` is what the host serializer gives: a lower-case ASCII domain, dotted
// IPv4, bracketed compressed IPv6, a percent-encoded opaque host, or "" for the empty host.
struct Host {
    enum class Kind { domain, ipv4, ipv6, opaque, empty };
    Kind kind = Kind::empty;
    std::string text;
    bool operator==(const Host&) const = default;
};

// A URL record. Every string member is ASCII.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    // An opaque path ("mailto:x", "data:,a") is one string; every other path is a list of
    // segments. Only one of the two is used, as `opaque_path` says.
    bool opaque_path = false;
    std::string opaque;
    std::vector<std::string> segments;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const Url&) const = default;

    // One of "ftp", "file", "http", "https", "ws", "wss".
    bool is_special() const;

    // The serialization ("href"), with or without the fragment.
    std::string serialize(bool exclude_fragment = false) const;

    // The components as the Standard's URL interface shows them.
    std::string protocol() const;  // scheme and ":"
    std::string host_and_port() const;
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;  // "" or "?" and the query
    std::string hash() const;    // "" or "#" and the fragment
};

// Parses `input` (UTF-8; an ill-formed sequence counts as U+FFFD) against `base`, or as an
// absolute URL when there is no base. Fails with a short reason.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// Parses `base` as an absolute URL, then `input` against it.
std::expected<Url, std::string> parse(std::string_view input, std::string_view base);

}  // namespace ardel::url
