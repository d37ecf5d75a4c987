// Fuzz target of the strict base64 decoder. Oracle: the reference decoder. Every input is
// decoded as text by the public decoder and by each bulk loop the processor has, which must
// give the same bytes or the same message as the reference; an accepted text must be what the
// canonical encoder writes for its bytes. The input's bytes are also encoded and the valid
// text decoded the same way, so long valid texts reach the bulk loops on every run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ardel/base64.h"
#include "base64_kernels.h"
#include "base64_reference.h"

namespace {

using Result = std::expected<std::vector<std::uint8_t>, std::string>;
using ardel::base64_kernels::Kernel;

std::string describe(const Result& r) {
    if (!r) return "error \"" + r.error() + "\"";
    return std::to_string(r->size()) + " bytes";
}

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail) {
    std::fprintf(stderr, "base64 fuzz: %s on a text of %zu bytes: %s\n", what, text.size(),
                 detail.c_str());
    std::abort();
}

void check(std::string_view text) {
    const Result want = ardel::testing::decode_base64_reference(text);
    if (want && ardel::testing::encode_base64_reference(*want) != text) {
        fail("the reference accepted a text no canonical encoder writes", text, describe(want));
    }
    const Result got = ardel::decode_base64(text);
    if (got != want) {
        fail("decode_base64 differs from the reference", text,
             describe(got) + " against " + describe(want));
    }
    const auto size = ardel::decoded_base64_size(text);
    if (want ? size != want->size() : size != std::unexpected(want.error()))
        fail("decoded_base64_size differs from the reference", text, describe(want));
    // Pieces of a size taken from the text itself, so that every split is tried.
    const std::size_t piece = 3 + text.size() % 61;
    std::vector<std::uint8_t> joined;
    auto total = ardel::decode_base64_in_pieces(text, piece, [&](std::span<const std::uint8_t> b) {
        if (b.empty() || b.size() > piece) fail("a piece of a wrong size", text, describe(want));
        joined.insert(joined.end(), b.begin(), b.end());
        return std::expected<void, std::string>();
    });
    Result in_pieces = joined;
    if (!total) in_pieces = std::unexpected(total.error());
    if (in_pieces != want || (total && *total != joined.size()))
        fail("decode_base64_in_pieces differs from the reference", text,
             describe(in_pieces) + " against " + describe(want));
    for (Kernel kernel : {Kernel::scalar, Kernel::avx2}) {
        if (!ardel::base64_kernels::supported(kernel)) continue;
        const Result by_kernel = ardel::base64_kernels::decode_with(text, kernel);
        if (by_kernel != want) {
            fail(kernel == Kernel::scalar ? "the scalar kernel differs from the reference"
                                          : "the avx2 kernel differs from the reference",
                 text, describe(by_kernel) + " against " + describe(want));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::string valid = ardel::testing::encode_base64_reference(bytes);
    const Result decoded = ardel::decode_base64(valid);
    if (!decoded || *decoded != bytes)
        fail("a canonical text did not decode", valid, describe(decoded));
    check(valid);
    return 0;
}
