// Fuzz target of the fast reader of call arguments, whose text comes from the web process.
// Oracle: nlohmann's reader. The input is read as it is and inside a long array (which sends
// it through simdjson); both readers must agree on whether it is JSON and on its value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/json_arguments.h"

namespace {

void check(const std::string& text) {
    std::string padded = text + std::string(ardel::framework::kJsonReadPadding, '\0');
    auto got = ardel::framework::read_json_text(std::string_view(padded).substr(0, text.size()));
    // And from a buffer whose first long member (here from 16 bytes on) takes it over.
    std::string buffer;
    buffer.reserve(text.size() + ardel::framework::kJsonReadPadding);
    buffer = text;
    auto from_buffer = ardel::framework::read_json_buffer(std::move(buffer), 16);
    auto want = nlohmann::json::parse(text, nullptr, false);
    bool same = want.is_discarded()
                    ? !got.has_value() && !from_buffer.has_value()
                    : got.has_value() && *got == want && from_buffer.has_value() && *from_buffer == want;
    if (!same) {
        std::fprintf(stderr, "json_arguments fuzz: the readers disagree on a text of %zu bytes\n",
                     text.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    check(text);
    check("[" + text + ",\"" + std::string(5000, 'A') + "\"]");
    check("{\"dataBase64\":\"" + std::string(5000, 'A') + "\",\"x\":" + text + "}");
    return 0;
}
