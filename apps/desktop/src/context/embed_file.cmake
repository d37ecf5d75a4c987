# Writes a C++ source that holds one file's bytes: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=...
# -P embed_file.cmake. The source defines `std::span<const std::uint8_t> SYMBOL()` in
# namespace ardel::desktop.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <cstdint>
#include <span>

namespace ardel::desktop {
namespace {
const std::uint8_t kBytes[] = {
    ${bytes}
};
}  // namespace
std::span<const std::uint8_t> ${SYMBOL}() { return kBytes; }
}  // namespace ardel::desktop
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
