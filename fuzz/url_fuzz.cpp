// Fuzz target of the URL parser. Oracle: the URL Standard's promise that a serialization
// parses back to the same URL. The first byte of the input chooses the base: none, or one of
// each kind (special with credentials and port, file with a drive letter and with a host,
// non-special with a host, and with an opaque path); the rest is the text parsed against it.
// Whatever parses must serialize to a text that parses again, as an absolute URL, to an equal
// record with the same serialization.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ardel/url.h"

namespace {

using ardel::url::Url;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& first,
                       const std::string& second) {
    std::fprintf(stderr, "url fuzz: %s\n  input (%zu bytes)\n  first:  %s\n  second: %s\n", what,
                 input.size(), first.c_str(), second.c_str());
    std::abort();
}

void check(std::string_view input, const std::expected<Url, std::string>& parsed) {
    if (!parsed) return;
    const std::string href = parsed->serialize();
    const auto again = ardel::url::parse(href);
    if (!again) fail("the serialization does not parse", input, href, again.error());
    const std::string href_again = again->serialize();
    if (href_again != href)
        fail("the serialization changes on a second parse", input, href, href_again);
    if (*again != *parsed) fail("the second parse gives another record", input, href, href_again);
}

const std::array<Url, 5>& bases() {
    static const std::array<Url, 5> parsed = [] {
        const char* texts[] = {"https://user:pw@example.com:8080/a/b/c?q=1#f",
                               "file:///C:/dir/file.pdf", "file://server/share/x",
                               "sc://host/p/q?x", "sc:opaque?x#y"};
        std::array<Url, 5> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto url = ardel::url::parse(texts[i]);
            if (!url) std::abort();
            out[i] = *url;
        }
        return out;
    }();
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t choice = data[0] % (bases().size() + 1);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    check(input, ardel::url::parse(input, choice == 0 ? nullptr : &bases()[choice - 1]));
    return 0;
}
