// The bulk loops of the strict base64 decoder, named so tests and the fuzz target can run each
// one the processor has (the public decode_base64 picks the fastest by itself).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::base64_kernels {

enum class Kernel {
    scalar,  // table look-ups, eight symbols per step; runs everywhere
    avx2,    // 32 symbols per step with AVX2 on x86-64
};

// Whether this build and this processor can run `kernel`.
bool supported(Kernel kernel);

// decode_base64 with its bulk loop fixed to `kernel`, which must be supported; the result is
// the same for every kernel.
std::expected<std::vector<std::uint8_t>, std::string> decode_with(std::string_view text,
                                                                  Kernel kernel);

}  // namespace ardel::base64_kernels
