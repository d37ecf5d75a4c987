// The basic URL parser (without state override) and the URL serializer.
#include "ardel/url.h"

#include <array>
#include <charconv>
#include <utility>

#include "encoding.h"
#include "host.h"

namespace ardel::url {
namespace {

using detail::append_percent_encoded;
using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// A value above every Unicode code point, so it can never be confused with input; run() hands it
// to the current state once the pointer reaches the end, and each state reads it as end of input.
constexpr char32_t kEof = 0xFFFFFFFF;

// A scheme name and its default port; nullopt (file) means no port is ever dropped as a default.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

// Names are lowercase, which matches because the scheme state lowercases every letter before the
// lookup.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The returned pointer lets callers both test whether a scheme is special and read its default
// port.
const SpecialScheme* find_special(std::string_view scheme) {
    for (const SpecialScheme& special : kSpecialSchemes)
        if (special.name == scheme) return &special;
    return nullptr;
}

// Code points 0 through 0x20: the C0 controls plus space.
bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }

// Two code points: an ASCII letter, then ":" or "|" ("|" only when not `normalized_only`).
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only = false) {
    // Example: "c|" passes unless normalized_only, "c:" passes either way, "c:/" fails on size.
    return s.size() == 2 && is_ascii_alpha(s[0]) &&
           (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// The same test on percent-encoded path segments; the cast keeps bytes above 0x7F non-negative for
// is_ascii_alpha.
bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// "C:", "C|/x" and "C:#f" qualify, while "C:x" does not, because a third code point must end the
// segment or start a separator, query or fragment.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `text` is folded, so `lower` must already be lowercase; "%2E" matches "%2e".
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(text[i])) !=
            static_cast<unsigned char>(lower[i]))
            return false;
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

// Two dots, either of which may be written "%2e" in any case, so ".%2E" counts.
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// One state per stage of the parse; step_in dispatches on it for every code point.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

std::unexpected<std::string> failure(const char* reason) {
    return std::unexpected(std::string(reason));
}

// A one-shot state machine: run() moves url_ out, so it is called once per Parser, and base_ is
// borrowed and must outlive that call.
class Parser {
  public:
    Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    // States reconsume a code point by decrementing pointer_ before the loop's increment, or skip
    // one by incrementing it. kEof can therefore be handled by several states in turn, and the
    // loop ends only when a step leaves pointer_ at or past the end; any failure stops it at once.
    std::expected<Url, std::string> run() {
        // Signed, because states move pointer_ to -1 or below the current index.
        const auto length = static_cast<std::ptrdiff_t>(input_.size());
        for (;;) {
            const char32_t c =
                pointer_ < length ? input_[static_cast<std::size_t>(pointer_)] : kEof;
            if (auto step = step_in(c); !step) return std::unexpected(step.error());
            if (pointer_ >= length) break;
            ++pointer_;
        }
        return std::move(url_);
    }

  private:
    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // May be -1 for a moment so that the next increment lands on index 0.
    std::ptrdiff_t pointer_ = 0;
    // Shared by the scheme, authority, host, port and file host states; each empties it before
    // handing over to a later state.
    std::u32string buffer_;
    std::string segment_;  // the path state's buffer, already percent-encoded
    // A second "@" means the earlier one belongs to the credentials.
    bool at_sign_seen_ = false;
    // Set between "[" and "]" so an IPv6 address's colons are not taken as the port separator.
    bool inside_brackets_ = false;
    // The first ":" of the userinfo splits username from password; later colons go into the
    // password.
    bool password_token_seen_ = false;

    // The code points after the current one.
    std::u32string_view remaining() const {
        std::u32string_view all(input_);
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        // At kEof pointer_ equals the size, so next is past the end and the view is empty.
        return next <= all.size() ? all.substr(next) : std::u32string_view();
    }

    // The code points from the current one to the end.
    std::u32string_view from_here() const {
        std::u32string_view all(input_);
        const auto here = static_cast<std::size_t>(pointer_);
        return here <= all.size() ? all.substr(here) : std::u32string_view();
    }

    // Recomputed each time because the relative states replace the scheme with the base's.
    bool special() const { return find_special(url_.scheme) != nullptr; }

    void shorten_path() {
        auto& path = url_.segments;
        // A file URL whose only segment is a normalized drive letter keeps it, so ".." cannot
        // climb above "C:"; an empty path is left alone.
        if (url_.scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true))
            return;
        if (!path.empty()) path.pop_back();
    }

    void copy_authority_from_base() {
        // Needs a non-null base_; the states calling this are only reached after a base was
        // checked.
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    std::expected<void, std::string> step_in(char32_t c) {
        switch (state_) {
            case State::scheme_start:
                // A first letter starts a scheme; anything else is reconsumed without one.
                if (is_ascii_alpha(c)) {
                    buffer_ += ascii_lower(c);
                    state_ = State::scheme;
                } else {
                    state_ = State::no_scheme;
                    --pointer_;
                }
                return {};

            case State::scheme:
                // kEof is excluded first so it is never appended to the scheme.
                if (c != kEof &&
                    (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer_ += ascii_lower(c);
                } else if (c == ':') {
                    // The buffer holds only ASCII here, so narrowing each code point is lossless.
                    url_.scheme.assign(buffer_.begin(), buffer_.end());
                    buffer_.clear();
                    if (url_.scheme == "file") {
                        state_ = State::file;
                    } else if (special() && base_ && base_->scheme == url_.scheme) {
                        state_ = State::special_relative_or_authority;
                    } else if (special()) {
                        state_ = State::special_authority_slashes;
                    } else if (remaining().starts_with(U'/')) {
                        state_ = State::path_or_authority;
                        ++pointer_;
                    } else {
                        // "mailto:x" keeps "x" as one opaque string.
                        url_.opaque_path = true;
                        state_ = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all: start over without one.
                    buffer_.clear();
                    state_ = State::no_scheme;
                    // -1 so the loop's increment restarts at index 0; "a/b" begins as a scheme,
                    // meets "/", and is reparsed as relative.
                    pointer_ = -1;
                }
                return {};

            case State::no_scheme:
                // With an opaque base only a fragment resolves: base "mailto:a" with input "#x"
                // works, input "b" fails.
                if (!base_ || (base_->opaque_path && c != '#'))
                    return failure("relative URL without a base");
                if (base_->opaque_path) {
                    url_.scheme = base_->scheme;
                    url_.opaque_path = true;
                    url_.opaque = base_->opaque;
                    url_.query = base_->query;
                    // start_fragment replaces the fragment and drops the "#" itself.
                    start_fragment();
                } else {
                    state_ = base_->scheme == "file" ? State::file : State::relative;
                    --pointer_;
                }
                return {};

            case State::special_relative_or_authority:
                // A same-scheme "//" means a new authority; both slashes are skipped.
                if (c == '/' && remaining().starts_with(U'/')) {
                    state_ = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state_ = State::relative;
                    --pointer_;
                }
                return {};

            case State::path_or_authority:
                // Reached past the first "/"; a second one starts the authority.
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return {};

            case State::relative:
                url_.scheme = base_->scheme;
                if (c == '/' || (special() && c == '\\')) {
                    state_ = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    url_.segments = base_->segments;
                    url_.query = base_->query;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        url_.query.reset();
                        shorten_path();
                        state_ = State::path;
                        --pointer_;
                    }
                }
                return {};

            case State::relative_slash:
                if (special() && (c == '/' || c == '\\')) {
                    state_ = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state_ = State::authority;
                } else {
                    copy_authority_from_base();
                    state_ = State::path;
                    --pointer_;
                }
                return {};

            case State::special_authority_slashes:
                // Either way ignore_slashes follows; without "//" the code point is reconsumed, so
                // "http:example.com" still finds its host.
                state_ = State::special_authority_ignore_slashes;
                if (c == '/' && remaining().starts_with(U'/'))
                    ++pointer_;
                else
                    --pointer_;
                return {};

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --pointer_;
                }
                return {};

            case State::authority:
                return authority(c);

            case State::host:
                return host(c);

            case State::port:
                return port(c);

            case State::file:
                // Also reached from no_scheme with a file base, so the scheme is set here.
                url_.scheme = "file";
                url_.host = Host{Host::Kind::empty, ""};
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    url_.segments = base_->segments;
                    url_.query = base_->query;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        url_.query.reset();
                        if (!starts_with_windows_drive_letter(from_here()))
                            shorten_path();
                        else
                            url_.segments.clear();
                        state_ = State::path;
                        --pointer_;
                    }
                } else {
                    // No file base: the rest is the path and the host stays empty.
                    state_ = State::path;
                    --pointer_;
                }
                return {};

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host = base_->host;
                        if (!starts_with_windows_drive_letter(from_here()) &&
                            !base_->segments.empty() &&
                            is_windows_drive_letter(base_->segments[0], true))
                            url_.segments.push_back(base_->segments[0]);
                    }
                    state_ = State::path;
                    --pointer_;
                }
                return {};

            case State::file_host:
                return file_host(c);

            case State::path_start:
                if (special()) {
                    state_ = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    state_ = State::path;
                    if (c != '/') --pointer_;
                }
                return {};

            case State::path:
                path(c);
                return {};

            case State::opaque_path:
                if (c == '?' || c == '#') {
                    // Spaces at the end of an opaque path would not survive a later parse.
                    while (url_.opaque.ends_with(' ')) url_.opaque.pop_back();
                    if (c == '?') {
                        start_query();
                    } else {
                        start_fragment();
                    }
                } else if (c != kEof) {
                    // Opaque paths encode only C0 controls.
                    append_percent_encoded(url_.opaque, c, EncodeSet::c0_control);
                }
                return {};

            case State::query:
                if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    // url_.query is engaged here because this state is entered only through
                    // start_query.
                    append_percent_encoded(*url_.query, c,
                                           special() ? EncodeSet::special_query : EncodeSet::query);
                }
                return {};

            case State::fragment:
                // Engaged because only start_fragment enters this state.
                if (c != kEof) append_percent_encoded(*url_.fragment, c, EncodeSet::fragment);
                return {};
        }
        // Reached only if state_ holds a value outside the enumeration.
        return {};
    }

    // A "?" or "#" ends what came before: an empty query or fragment begins.
    void start_query() {
        url_.query = "";
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment = "";
        state_ = State::fragment;
    }

    std::expected<void, std::string> authority(char32_t c) {
        if (c == '@') {
            // The earlier "@" was part of the credentials, so it is put back, encoded, before the
            // new text.
            if (at_sign_seen_) buffer_.insert(0, U"%40");
            at_sign_seen_ = true;
            for (char32_t code_point : buffer_) {
                if (code_point == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                                       code_point, EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) return failure("credentials without a host");
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += c;
        }
        return {};
    }

    std::expected<void, std::string> set_host_from_buffer() {
        // Non-special URLs get an opaque host.
        auto parsed = detail::parse_host(buffer_, !special());
        if (!parsed) return std::unexpected(parsed.error());
        url_.host = std::move(*parsed);
        buffer_.clear();
        return {};
    }

    std::expected<void, std::string> host(char32_t c) {
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return failure("missing host");
            if (auto set = set_host_from_buffer(); !set) return set;
            state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --pointer_;
            if (special() && buffer_.empty()) return failure("missing host");
            if (auto set = set_host_from_buffer(); !set) return set;
            state_ = State::path_start;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_ += c;
        }
        return {};
    }

    std::expected<void, std::string> port(char32_t c) {
        if (c != kEof && is_ascii_digit(c)) {
            buffer_ += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer_.empty()) {
                std::uint32_t value = 0;
                for (char32_t digit : buffer_) {
                    value = value * 10 + (digit - '0');
                    if (value > 0xFFFF) return failure("port out of range");
                }
                const SpecialScheme* scheme = find_special(url_.scheme);
                if (scheme && scheme->default_port == value)
                    url_.port.reset();
                else
                    url_.port = static_cast<std::uint16_t>(value);
                buffer_.clear();
            }
            state_ = State::path_start;
            --pointer_;
        } else {
            return failure("invalid port");
        }
        return {};
    }

    std::expected<void, std::string> file_host(char32_t c) {
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            if (is_windows_drive_letter(buffer_)) {
                // "file://C:/": the drive letter is the first path segment, not a host. The
                // buffer goes on into the path state.
                segment_.assign(buffer_.begin(), buffer_.end());
                buffer_.clear();
                state_ = State::path;
            } else if (buffer_.empty()) {
                url_.host = Host{Host::Kind::empty, ""};
                state_ = State::path_start;
            } else {
                auto parsed = detail::parse_host(buffer_, false);
                if (!parsed) return std::unexpected(parsed.error());
                if (parsed->kind == Host::Kind::domain && parsed->text == "localhost")
                    parsed = Host{Host::Kind::empty, ""};
                url_.host = std::move(*parsed);
                buffer_.clear();
                state_ = State::path_start;
            }
        } else {
            buffer_ += c;
        }
        return {};
    }

    void path(char32_t c) {
        // "\" separates segments only in special URLs.
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
            if (is_double_dot(segment_)) {
                shorten_path();
                // A final ".." or "." with no slash after it leaves an empty last segment:
                // "/a/b/.." gives "/a/", "/a/." gives "/a/".
                if (!slash) url_.segments.emplace_back();
            } else if (is_single_dot(segment_)) {
                if (!slash) url_.segments.emplace_back();
            } else {
                if (url_.scheme == "file" && url_.segments.empty() &&
                    is_windows_drive_letter(segment_))
                    segment_[1] = ':';
                url_.segments.push_back(std::move(segment_));
            }
            // Empties the moved-from segment before the next one starts.
            segment_.clear();
            if (c == '?') {
                start_query();
            } else if (c == '#') {
                start_fragment();
            }
        } else {
            append_percent_encoded(segment_, c, EncodeSet::path);
        }
    }
};

// Removes leading and trailing C0 controls and spaces, and every tab and newline.
std::u32string prepare(std::string_view input) {
    std::u32string decoded = detail::decode_utf8(input);
    std::size_t begin = 0, end = decoded.size();
    while (begin < end && is_c0_control_or_space(decoded[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(decoded[end - 1])) --end;
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = decoded[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

}  // namespace

// The same test that Parser::special makes on a URL under construction.
bool Url::is_special() const { return find_special(scheme) != nullptr; }

std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // The "@" is written only when either credential is non-empty; the ":" only with a
        // password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_and_port();
    } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
        // Keeps "web+demo:/.//not-a-host/" from turning into a URL with a host.
        out += "/.";
    }
    out += pathname();
    // An engaged empty query still prints "?", unlike search().
    if (query) out += "?" + *query;
    if (!exclude_fragment && fragment) out += "#" + *fragment;
    return out;
}

std::string Url::protocol() const { return scheme + ":"; }

// An absent host gives an empty string.
std::string Url::hostname() const { return host ? host->text : std::string(); }

// Empty when no port was given or the default was dropped.
std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::host_and_port() const {
    if (!host) return {};
    // Host "a" with port 8080 gives "a:8080".
    return port ? host->text + ":" + port_text() : host->text;
}

std::string Url::pathname() const {
    // Each segment gets a leading "/": segments {"a", ""} give "/a/", and no segments give "".
    if (opaque_path) return opaque;
    std::string out;
    for (const std::string& segment : segments) out += "/" + segment;
    return out;
}

// An empty query and an absent one both give "".
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
    // A null base accepts only absolute input; the base is read only during run().
    return Parser(prepare(input), base).run();
}

std::expected<Url, std::string> parse(std::string_view input, std::string_view base) {
    // The base is parsed with no base of its own, and a failure is reported with a prefix;
    // parsed_base lives through the inner call, the only time it is read.
    auto parsed_base = parse(base);
    if (!parsed_base) return std::unexpected("invalid base URL: " + parsed_base.error());
    return parse(input, &*parsed_base);
}

}  // namespace ardel::url
