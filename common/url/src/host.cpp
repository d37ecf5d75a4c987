// The host parser of the URL Standard and the host serializer's forms.
#include "host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "encoding.h"

namespace ardel::url::detail {
namespace {

// Tab, LF, CR and NUL are here as well as the delimiters; opaque hosts are refused on any of
// these.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains additionally refuse the other C0 controls, "%" and DEL; this is applied to the ASCII
// result of domain_to_ascii.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// `piece` is the next 16-bit piece to fill and `compress` the piece index where "::" stood; pieces
// written after it are shifted to the end at the close. A leading ":" must be the start of "::".
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto is_eof = [&] { return p >= input.size(); };

    if (!is_eof() && input[p] == ':') {
        if (input.size() < 2 || input[1] != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (!is_eof()) {
        // A ninth piece cannot be stored.
        if (piece == 8) return std::nullopt;
        // A ":" here follows the ":" already consumed after a piece, so it is a "::"; a second one
        // fails.
        if (input[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read; a fifth leaves `p` on a digit, which the check below
        // refuses.
        while (length < 4 && !is_eof() && is_ascii_hex_digit(input[p])) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(input[p]));
            ++p;
            ++length;
        }
        // The digits just read belong to a dotted IPv4 tail, so `p` is rewound over them to
        // reparse them as decimal.
        if (!is_eof() && input[p] == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            // The IPv4 tail needs pieces 6 and 7 free; beyond piece 6 it cannot fit.
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (!is_eof()) {
                std::optional<unsigned> ipv4_piece;
                // Numbers after the first must be preceded by a dot, and at most three dots are
                // allowed.
                if (numbers_seen > 0) {
                    if (input[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (is_eof() || !is_ascii_digit(input[p])) return std::nullopt;
                while (!is_eof() && is_ascii_digit(input[p])) {
                    unsigned number = input[p] - '0';
                    // A leading zero followed by another digit fails, so "01" is refused while "0"
                    // is accepted.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A ":" must be followed by more input, so "1:" fails; any other character after a piece
        // fails.
        if (!is_eof() && input[p] == ':') {
            ++p;
            if (is_eof()) return std::nullopt;
        } else if (!is_eof()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after `compress` to the end. For "::1": piece is 2 and compress 1,
    // so swaps is 1 and address[7] is swapped with address[1], giving seven zeros then 1.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// `best` starts at 1, so only runs of two or more zero pieces compress, and the strict ">" keeps
// the first of equally long runs.
std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of zero pieces, when it is longer than one piece, becomes "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // At the start there is no earlier ":" so "::" is written; elsewhere the previous
            // piece already ended in ":", so one more suffices.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char digits[8];
        // Lower-case hex without leading zeros; a 16-bit value needs at most four of the eight
        // characters.
        auto end = std::to_chars(digits, digits + sizeof digits, address[i], 16).ptr;
        out.append(digits, end);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- IPv4 ------------------------------------------------------------------------------------

// Values above this are all equally out of range; parsing stops growing them here.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal; nothing for failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part, as in "1..2", is not a number.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // "0x" alone leaves empty input, which the loop turns into 0. A lone "0" stays decimal; "08"
    // is octal and fails on its "8".
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        const auto code = static_cast<unsigned char>(c);
        if (!is_ascii_hex_digit(code)) return std::nullopt;
        const auto digit = static_cast<unsigned>(hex_value(code));
        if (digit >= radix) return std::nullopt;
        // The cap keeps value * radix below 2^64 (at most 2^40 * 16); anything over 2^32 is
        // refused later anyway.
        value = std::min(value * radix + digit, kNumberCap);
    }
    return value;
}

// Always returns at least one part: "a..b" gives "a", "", "b" and a trailing dot gives an empty
// last part. When no dot is found, `dot - start` wraps and substr takes the rest.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = input.find('.', start);
        parts.push_back(input.substr(start, dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// One trailing empty label is ignored, so "1.2.3." ends in "3" and counts, while a lone "" does
// not. An all-decimal label counts; otherwise it must parse as an IPv4 number, so "0x1f" counts
// and "com" does not.
bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

std::expected<Host, std::string> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    // Only one trailing empty part is dropped; other empty parts fail as numbers.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::unexpected(std::string("invalid IPv4 address"));
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
    // One part may use all 32 bits (shift 32); four parts leave 8 bits for the last.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::unexpected(std::string("invalid IPv4 address"));
    std::uint64_t ipv4 = numbers.back();
    // Each leading number takes byte 3 - i, counting the lowest byte as 0.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift) text += '.';
    }
    return Host{Host::Kind::ipv4, std::move(text)};
}

// ---- domains ---------------------------------------------------------------------------------

struct IdnaCloser {
    // Deleter so the unique_ptr releases the ICU object with uidna_close.
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Opened once on first use; if opening fails the stored pointer is null and every later call
// returns null, which domain_to_ascii reports as "IDNA processing is unavailable".
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> made(
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return idna.get();
}

// The errors that the URL Standard's options switch off: CheckHyphens and VerifyDnsLength.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The "xn--" test is case-insensitive in the letters only.
bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// Whether ToASCII would only lower-case `domain`: it is ASCII and no label is an ACE label.
bool is_plain_ascii_domain(std::u32string_view domain) {
    std::size_t label_start = 0;
    // The loop runs to `i == domain.size()` so that the last label is checked too.
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i < domain.size() && domain[i] >= 0x80) return false;
        if (i == domain.size() || domain[i] == '.') {
            if (starts_with_ace_prefix(domain.substr(label_start, i - label_start))) return false;
            label_start = i + 1;
        }
    }
    return true;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain) {
    std::string result;
    // A domain that is all ASCII with no "xn--" label is only lower-cased and skips ICU
    // altogether.
    if (is_plain_ascii_domain(domain)) {
        for (char32_t c : domain) result += static_cast<char>(ascii_lower(c));
    } else {
        const UIDNA* idna = uts46();
        if (!idna) return std::unexpected(std::string("IDNA processing is unavailable"));
        std::u16string source;
        // Code points above U+FFFF become surrogate pairs: for U+1F600, 0xF600 >> 10 is 0x3D
        // giving 0xD83D and 0xF600 & 0x3FF is 0x200 giving 0xDE00.
        for (char32_t c : domain) {
            if (c >= 0x10000) {
                source += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                source += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                source += static_cast<char16_t>(c);
            }
        }
        // Initial buffer guess; when ICU reports U_BUFFER_OVERFLOW_ERROR it has returned the
        // needed length, so the buffer is resized and the call repeated.
        std::u16string dest(source.size() * 4 + 64, u'\0');
        for (;;) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length =
                uidna_nameToASCII(idna, source.data(), static_cast<int32_t>(source.size()),
                                  dest.data(), static_cast<int32_t>(dest.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                dest.resize(static_cast<std::size_t>(length) + 1);
                continue;
            }
            // ICU's hyphen, label-length and empty-label errors are tolerated; any other flagged
            // error fails.
            if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
                return std::unexpected(std::string("invalid domain name"));
            dest.resize(static_cast<std::size_t>(length));
            break;
        }
        // The result must be ASCII.
        for (char16_t c : dest) {
            if (c >= 0x80) return std::unexpected(std::string("invalid domain name"));
            result += static_cast<char>(c);
        }
    }
    // An empty result, such as from empty input through the plain ASCII path, is refused.
    if (result.empty()) return std::unexpected(std::string("empty domain name"));
    return result;
}

// A bracketed host is IPv6, an opaque host is percent-encoded as is, and anything else goes
// through percent-decoding, ToASCII and the IPv4 check.
std::expected<Host, std::string> parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::unexpected(std::string("invalid IPv6 address"));
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(std::string("invalid IPv6 address"));
        return Host{Host::Kind::ipv6, serialize_ipv6(*address)};
    }
    if (is_opaque) {
        std::string text;
        for (char32_t c : input) {
            if (is_forbidden_host_code_point(c))
                return std::unexpected(std::string("forbidden code point in host"));
            // The c0_control set encodes controls and non-ASCII but leaves "%" as it is.
            append_percent_encoded(text, c, EncodeSet::c0_control);
        }
        if (text.empty()) return Host{Host::Kind::empty, ""};
        return Host{Host::Kind::opaque, std::move(text)};
    }
    // The code points are turned back into UTF-8 bytes so that percent-escapes decode to bytes,
    // then decoded again with ill-formed bytes as U+FFFD: "ex%41mple" becomes "exAmple", then
    // "example".
    std::string utf8;
    for (char32_t c : input) append_utf8(utf8, c);
    auto ascii = domain_to_ascii(decode_utf8(percent_decode(utf8)));
    if (!ascii) return std::unexpected(ascii.error());
    // This runs after decoding, so an escape such as "%2F" that decodes to a forbidden "/" is
    // still refused.
    for (char c : *ascii)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected(std::string("forbidden code point in domain"));
    // A domain whose last label is numeric must be a valid IPv4 address: "foo.1" fails, because
    // "foo" is not a number.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return Host{Host::Kind::domain, std::move(*ascii)};
}

}  // namespace ardel::url::detail
