// The host parser of the URL Standard: IPv6 in brackets, opaque hosts of non-special URLs,
// and domains (through UTS #46) that may turn out to be IPv4 addresses.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ardel/url.h"

namespace ardel::url::detail {

// Parses the host text of a URL's authority. `is_opaque` is set for non-special URLs.
std::expected<Host, std::string> parse_host(std::u32string_view input, bool is_opaque);

// The UTS #46 ToASCII of `domain` with the URL Standard's options (no STD3 rules, no hyphen
// or DNS-length checks, bidi and joiner checks, non-transitional), or a failure.
std::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace ardel::url::detail
