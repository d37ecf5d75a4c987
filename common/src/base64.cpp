// Strict base64 decoder: accepts only what a canonical standard-alphabet encoder writes.
//
// The complete quads before the last group go through a bulk loop (AVX2 where the processor has
// it, pre-shifted tables otherwise) that only decodes and stops at the first block holding a
// byte outside the alphabet. Everything else (which byte is reported, the last group with its
// padding, the length and the unused bits) follows the symbol-by-symbol rules, so the messages
// and offsets do not depend on the loop that ran.
#include "ardel/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "base64_kernels.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ARDEL_BASE64_AVX2 1
#include <immintrin.h>
#endif

namespace ardel {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    t.fill(kInvalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return t;
}
constexpr auto kTable = make_table();

// Pre-shifted tables: kPlaced[j][c] holds the six bits of symbol c already moved to where they
// land when c is the j-th symbol of a quad, so a quad decodes with four look-ups and three ORs.
// The bits are laid out so that the OR, stored as a native uint32, has the quad's three bytes in
// order in its first three bytes. Valid symbols leave the fourth byte zero; a byte outside the
// alphabet sets it (kBad), which one test per step catches.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr std::uint32_t kBad = kLittleEndian ? 0xff000000u : 0x000000ffu;

constexpr std::uint32_t place(std::uint32_t value, int j) {
    const std::uint32_t bits = value << (18 - 6 * j);  // the quad's 24 bits, first byte on top
    if constexpr (kLittleEndian) {
        return (bits >> 16 & 0xff) | (bits & 0xff00) | (bits & 0xff) << 16;
    } else {
        return bits << 8;
    }
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> make_placed() {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (int j = 0; j < 4; ++j) {
        for (std::size_t c = 0; c < 256; ++c) {
            t[j][c] = kTable[c] == kInvalid ? kBad : place(kTable[c], j);
        }
    }
    return t;
}
constexpr auto kPlaced = make_placed();

// Bytes the bulk loops may store past the end of what they decode (the AVX2 loop writes 32 bytes
// for 24); also room for the last group's up to three bytes.
constexpr std::size_t kSlack = 8;

// The buffer of decoded_base64_size: small enough to stay in the cache.
constexpr std::size_t kCheckPiece = 256 * 1024;

// The output buffer, sized (and so zero-filled: a std::vector cannot be sized otherwise). A
// drawing's buffer is hundreds of megabytes of pages the process has not touched before. On
// Linux, asking for transparent huge pages before the first touch lets the kernel fault it in
// in 2 MiB pieces rather than 4 KiB ones. On the development VM, where a first touch is slow,
// this cut decoding a 270 MB text from about 530 ms to 40-60 ms (bench/base64).
std::vector<std::uint8_t> output_buffer(std::size_t size) {
    std::vector<std::uint8_t> out;
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (size >= 4 * kHuge) {
        out.reserve(size);
        const auto start = reinterpret_cast<std::uintptr_t>(out.data());
        const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t last = (start + size) & ~(kHuge - 1);
        // Only advice: where huge pages are off or unavailable, the pages are just small.
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    out.resize(size);
    return out;
}

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::uint32_t decode_quad(const unsigned char* p) {
    return kPlaced[0][p[0]] | kPlaced[1][p[1]] | kPlaced[2][p[2]] | kPlaced[3][p[3]];
}

// Decodes the quads of in[i, end) (i and end multiples of four) into out, which receives the
// bytes of the quad at offset k at k / 4 * 3. Returns where it stopped: `end`, or the start of
// a quad that holds a byte outside the alphabet.
std::size_t decode_scalar(const unsigned char* in, std::size_t i, std::size_t end,
                          std::uint8_t* out) {
    std::uint8_t* o = out + i / 4 * 3;
    for (; i + 8 <= end; i += 8, o += 6) {
        const std::uint32_t a = decode_quad(in + i);
        const std::uint32_t b = decode_quad(in + i + 4);
        if ((a | b) & kBad) break;
        // Four bytes stored for three each time; the next store or the slack takes the fourth.
        std::memcpy(o, &a, 4);
        std::memcpy(o + 3, &b, 4);
    }
    for (; i + 4 <= end; i += 4, o += 3) {
        const std::uint32_t a = decode_quad(in + i);
        if (a & kBad) break;
        std::memcpy(o, &a, 4);
    }
    return i;
}

#ifdef ARDEL_BASE64_AVX2
// Nibble tables of the AVX2 loop. A byte is valid when its low nibble is among those allowed
// for its high nibble. Each class of high nibbles gets one bit: kHighClass[hi] is the bit of
// hi's class and kLowBad[lo] has the bits of the classes that refuse lo, so a byte is invalid
// exactly when the two share a bit. The classes: 0x01 high nibbles 0, 1 and 8 to F (nothing
// allowed), 0x02 nibble 2 ('+' and '/' only), 0x04 nibble 3 (the digits), 0x08 nibbles 4 and 6
// (all but '@' and '`'), 0x10 nibbles 5 and 7 (up to 'Z' and 'z').
constexpr std::array<std::uint8_t, 16> kLowBad = {0x0b, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
                                                  0x03, 0x03, 0x07, 0x15, 0x17, 0x17, 0x17, 0x15};
constexpr std::array<std::uint8_t, 16> kHighClass = {
    0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
// What to add to a valid byte to get its value, by high nibble; '/' reads entry 1 (its nibble
// less one) so that it does not share '+''s entry 2.
constexpr std::array<std::int8_t, 16> kOffset = {
    0, 63 - '/', 62 - '+', 52 - '0', 0 - 'A', 0 - 'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0};

// The nibble tables agree with kTable on every byte, checked while compiling.
constexpr bool nibble_tables_match() {
    for (unsigned c = 0; c < 256; ++c) {
        const bool bad = (kLowBad[c & 15] & kHighClass[c >> 4]) != 0;
        if (bad != (kTable[c] == kInvalid)) return false;
        const unsigned entry = (c >> 4) - (c == '/' ? 1 : 0);
        if (!bad && static_cast<std::uint8_t>(c + kOffset[entry]) != kTable[c]) return false;
    }
    return true;
}
static_assert(nibble_tables_match());

__attribute__((target("avx2"))) __m256i both_halves(const void* table16) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(table16)));
}

// Decodes 32 symbols per step from in[0, end) into out, like decode_scalar. Returns where it
// stopped: fewer than 32 symbols before `end`, or the start of a block that holds a byte outside
// the alphabet; decode_scalar takes over from there.
__attribute__((target("avx2"))) std::size_t decode_avx2(const unsigned char* in, std::size_t end,
                                                        std::uint8_t* out) {
    const __m256i low_bad = both_halves(kLowBad.data());
    const __m256i high_class = both_halves(kHighClass.data());
    const __m256i offset = both_halves(kOffset.data());
    // After packing, each 32-bit lane holds its three bytes backwards in its low three bytes:
    // put them in order at the front of each 128-bit half, then join the two halves.
    const __m256i in_order = _mm256_setr_epi8(                   //
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');

    std::size_t i = 0;
    for (; i + 32 <= end; i += 32, out += 24) {
        const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(src, 4), nibble);
        const __m256i lo = _mm256_and_si256(src, nibble);
        const __m256i bad =
            _mm256_and_si256(_mm256_shuffle_epi8(low_bad, lo), _mm256_shuffle_epi8(high_class, hi));
        if (!_mm256_testz_si256(bad, bad)) break;
        const __m256i index = _mm256_add_epi8(hi, _mm256_cmpeq_epi8(src, slash));
        const __m256i values = _mm256_add_epi8(src, _mm256_shuffle_epi8(offset, index));
        // Pairs of six bits into twelve (a * 64 + b), then pairs of twelve into 24 per lane.
        const __m256i twelve = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i lanes = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, in_order), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return i;
}

bool avx2_available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif


// Where the body of whole quads ends: every complete quad but the last can hold neither padding
// nor any other foreign byte; the last group (complete or not) is checked apart because it may
// carry padding.
std::size_t body_end(std::size_t len) {
    const std::size_t rem = len % 4;
    return len - rem - (rem == 0 && len > 0 ? 4 : 0);
}

// A single stray symbol at the end (a trailing newline, say) is reported as the bad symbol it
// is rather than as a length problem.
std::optional<std::string> stray_last_symbol(const unsigned char* in, std::size_t len) {
    if (len % 4 == 1 && in[len - 1] != kPad && kTable[in[len - 1]] == kInvalid)
        return invalid_symbol(len - 1, in[len - 1]);
    return std::nullopt;
}

// Decodes the quads of in[from, to) (multiples of four) into out, which receives the bytes of
// the quad at from + k at k / 4 * 3 (and up to kSlack bytes more). Returns where it stopped:
// `to`, or the start of a quad that holds a byte outside the alphabet.
std::size_t decode_run(const unsigned char* in, std::size_t from, std::size_t to,
                       std::uint8_t* out, base64_kernels::Kernel kernel) {
    const unsigned char* run = in + from;
    const std::size_t end = to - from;
    std::size_t i = 0;
#ifdef ARDEL_BASE64_AVX2
    if (kernel == base64_kernels::Kernel::avx2 && avx2_available()) i = decode_avx2(run, end, out);
#else
    (void)kernel;
#endif
    return from + decode_scalar(run, i, end, out);
}

// The message for the quad at `quad`, which holds a byte outside the alphabet: that byte.
std::string first_foreign_symbol(const unsigned char* in, std::size_t quad) {
    while (kTable[in[quad]] != kInvalid) ++quad;
    return invalid_symbol(quad, in[quad]);
}

// The final group's bytes.
struct Tail {
    std::array<std::uint8_t, 3> bytes{};
    std::size_t size = 0;
};

// Decodes the final group in[body, len): up to four symbols, possibly ending in padding.
std::expected<Tail, std::string> decode_tail(const unsigned char* in, std::size_t len,
                                             std::size_t body) {
    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; body + k < len; ++k) {
        const unsigned char b = in[body + k];
        if (b == kPad) {
            // Padding may only follow at least two symbols of the group.
            if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
            if (pads == 0) first_pad = k;
            ++pads;
            continue;
        }
        // A symbol after padding: the padding was in the wrong place.
        if (pads > 0) return std::unexpected(invalid_symbol(body + first_pad, kPad));
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, b));
        morsels[symbols++] = v;
        last_symbol = b;
    }
    if (len > 0 && symbols < 2) {
        return std::unexpected("Invalid input length: " + std::to_string(body + symbols));
    }
    if ((pads + symbols) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

    Tail tail;
    if (symbols > 0) {
        tail.size = symbols * 6 / 8;
        const std::uint32_t n = std::uint32_t{morsels[0]} << 26 | std::uint32_t{morsels[1]} << 20 |
                                std::uint32_t{morsels[2]} << 14 | std::uint32_t{morsels[3]} << 8;
        // Bits beyond the last whole byte must be zero, or the text is not canonical.
        const std::uint32_t unused = ~std::uint32_t{0} >> (tail.size * 8);
        if ((n & unused) != 0) {
            return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) +
                                   ", offset " + std::to_string(body + symbols - 1) + ".");
        }
        for (std::size_t b = 0; b < tail.size; ++b)
            tail.bytes[b] = static_cast<std::uint8_t>(n >> (24 - 8 * b));
    }
    return tail;
}

// Decodes `text` piece by piece through one buffer of at most about `piece` bytes, handing each
// piece to `emit`; the messages and their order are decode_base64's. Returns the length.
template <class Emit>
std::expected<std::size_t, std::string> decode_pieces(std::string_view text, std::size_t piece,
                                                      Emit&& emit) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    if (auto stray = stray_last_symbol(in, len)) return std::unexpected(std::move(*stray));
    const std::size_t body = body_end(len);
    const std::size_t quads = std::max<std::size_t>(piece / 3, 1);
    std::vector<std::uint8_t> buffer(std::min(quads, body / 4) * 3 + kSlack);
    for (std::size_t from = 0; from < body; from += quads * 4) {
        const std::size_t to = std::min(body, from + quads * 4);
        if (std::size_t stop = decode_run(in, from, to, buffer.data(), base64_kernels::Kernel::avx2);
            stop < to)
            return std::unexpected(first_foreign_symbol(in, stop));
        if (auto taken = emit(std::span<const std::uint8_t>(buffer.data(), (to - from) / 4 * 3));
            !taken)
            return std::unexpected(std::move(taken.error()));
    }
    auto tail = decode_tail(in, len, body);
    if (!tail) return std::unexpected(std::move(tail.error()));
    if (tail->size > 0) {
        if (auto taken = emit(std::span<const std::uint8_t>(tail->bytes.data(), tail->size));
            !taken)
            return std::unexpected(std::move(taken.error()));
    }
    return body / 4 * 3 + tail->size;
}

}  // namespace

namespace base64_kernels {

bool supported(Kernel kernel) {
    switch (kernel) {
        case Kernel::scalar:
            return true;
        case Kernel::avx2:
#ifdef ARDEL_BASE64_AVX2
            return avx2_available();
#else
            return false;
#endif
    }
    return false;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_with(std::string_view text,
                                                                  Kernel kernel) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    if (auto stray = stray_last_symbol(in, len)) return std::unexpected(std::move(*stray));
    const std::size_t body = body_end(len);
    std::vector<std::uint8_t> out = output_buffer(body / 4 * 3 + kSlack);
    if (std::size_t stop = decode_run(in, 0, body, out.data(), kernel); stop < body)
        return std::unexpected(first_foreign_symbol(in, stop));
    auto tail = decode_tail(in, len, body);
    if (!tail) return std::unexpected(std::move(tail.error()));
    std::size_t size = body / 4 * 3;
    for (std::size_t b = 0; b < tail->size; ++b) out[size++] = tail->bytes[b];
    out.resize(size);
    return out;
}

}  // namespace base64_kernels

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    return base64_kernels::decode_with(text, base64_kernels::Kernel::avx2);
}

std::expected<std::size_t, std::string> decoded_base64_size(std::string_view text) {
    // Decoded through a small buffer that stays in the cache, then dropped.
    return decode_pieces(text, kCheckPiece, [](std::span<const std::uint8_t>) {
        return std::expected<void, std::string>();
    });
}

std::expected<std::size_t, std::string> decode_base64_in_pieces(
    std::string_view text, std::size_t piece, const Base64Sink& sink) {
    return decode_pieces(text, piece, sink);
}

}  // namespace ardel
