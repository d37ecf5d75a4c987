// Fuzz target: the input as a model file for the activation rewrites made before the runtime
// loads a network.
//
// Oracle: the reader stays inside the bytes it is given (the sanitizers check); a rewritten
// model is returned only when something was rewritten; the same bytes always give the same
// rewrite (nothing depends on memory left unset or on where things lie in memory); and the
// rewritten bytes go through the rewrite again as safely.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/onnx_rewrite.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "onnx_rewrite oracle: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ardel::ocr::engine::rewrite_activations;
    const std::string_view model(reinterpret_cast<const char*>(data), size);
    const auto rewritten = rewrite_activations(model);
    if (!rewritten) return 0;
    if (rewritten->counts.total() <= 0) fail("a model came back with nothing rewritten");
    const auto twice = rewrite_activations(model);
    if (!twice || twice->bytes != rewritten->bytes) fail("the same model was rewritten two ways");
    (void)rewrite_activations(rewritten->bytes);
    return 0;
}
