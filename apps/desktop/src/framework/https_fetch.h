// Fetching over https with libcurl: certificates and host names verified, https only (also
// for redirects), and time limits so that a stalled server is given up.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ardel::framework {

struct FetchLimits {
    long connect_seconds = 30;  // to set up the connection, TLS included
    long stall_seconds = 30;    // without a single byte received
    long total_seconds = 0;     // for the whole transfer; 0: no limit
    std::size_t max_bytes = std::size_t(1) << 30;
};

struct FetchOptions {
    FetchLimits limits;
    // A file of certificate authorities to trust instead of the system's. Tests only.
    std::optional<std::string> ca_file;
    // Told the expected size once the answer's headers are in (nothing when unknown), then
    // the size of each piece received.
    std::function<void(std::optional<std::uint64_t> total)> on_start;
    std::function<void(std::size_t piece)> on_piece;
};

// GETs `url`, which must be an https address. Fails with the reason: the address is not
// https, the transfer failed (libcurl's description), or the server answered an HTTP error.
std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url,
                                                                const FetchOptions& options);

}  // namespace ardel::framework
