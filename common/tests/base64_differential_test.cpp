// The fast base64 decoder against the reference decoder: every bulk loop this processor has must
// give the same bytes or the same message as the reference, on valid, damaged and random texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ardel/base64.h"
#include "base64_kernels.h"
#include "base64_reference.h"

namespace {

using ardel::base64_kernels::Kernel;
using ardel::testing::decode_base64_reference;
using ardel::testing::encode_base64_reference;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, each a neighbour of a class edge or a typical intruder.
constexpr unsigned char kForeign[] = {
    0x00, 0x80, 0xff, '\n', '\r', ' ',  '=',  '-',  '_',  '.',  '*',  ',',  '@',  '[',
    '`',  '{',  ':',  0x7f, 0x2a, 0x2c, 0x2e, 0xc3, 0xaa, 0xdb, 0xfb, 0x3f, 0x1b,
};

std::vector<Kernel> kernels() {
    std::vector<Kernel> all;
    for (Kernel k : {Kernel::scalar, Kernel::avx2}) {
        if (ardel::base64_kernels::supported(k)) all.push_back(k);
    }
    return all;
}

std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 160)) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        }
    }
    if (text.size() > 160) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string describe(const std::expected<std::vector<std::uint8_t>, std::string>& r) {
    if (!r) return "error \"" + r.error() + "\"";
    return std::to_string(r->size()) + " bytes";
}

// The public decoder and each kernel agree with the reference on `text`.
::testing::AssertionResult same_as_reference(std::string_view text) {
    const auto want = decode_base64_reference(text);
    auto check = [&](const char* name,
                     const std::expected<std::vector<std::uint8_t>, std::string>& got)
        -> ::testing::AssertionResult {
        if (got == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << name << " gave " << describe(got) << ", the reference " << describe(want)
               << " for \"" << printable(text) << "\"";
    };
    if (auto r = check("decode_base64", ardel::decode_base64(text)); !r) return r;
    // The size check and the decoder in pieces, with pieces shorter and longer than the loops'
    // steps: the same bytes, or the same message.
    const auto size = ardel::decoded_base64_size(text);
    if (want ? size != want->size() : size != std::unexpected(want.error())) {
        return ::testing::AssertionFailure()
               << "decoded_base64_size gave " << (size ? std::to_string(*size) : size.error())
               << ", the reference " << describe(want) << " for \"" << printable(text) << "\"";
    }
    for (std::size_t piece : {3, 5, 24, 25, 96, 4096}) {
        std::vector<std::uint8_t> joined;
        auto total = ardel::decode_base64_in_pieces(text, piece, [&](auto bytes) {
            if (bytes.empty() || bytes.size() > std::max<std::size_t>(piece, 3))
                ADD_FAILURE() << "a piece of " << bytes.size() << " bytes for pieces of " << piece;
            joined.insert(joined.end(), bytes.begin(), bytes.end());
            return std::expected<void, std::string>();
        });
        std::expected<std::vector<std::uint8_t>, std::string> got = joined;
        if (!total) got = std::unexpected(total.error());
        else if (*total != joined.size()) got = std::unexpected("a wrong total");
        if (auto r = check("decode_base64_in_pieces", got); !r) return r << " (pieces of " << piece << ")";
    }
    for (Kernel k : kernels()) {
        const char* name = k == Kernel::scalar ? "scalar kernel" : "avx2 kernel";
        if (auto r = check(name, ardel::base64_kernels::decode_with(text, k)); !r) return r;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::uint8_t> random_bytes(std::mt19937& random, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Decoded lengths whose texts end just before, on and after the AVX2 loop's 32-symbol blocks
// and the scalar loop's 8-symbol steps, plus a few longer ones.
std::vector<std::size_t> interesting_lengths() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (std::size_t n : {94, 95, 96, 97, 98, 120, 191, 192, 193, 383, 384, 385, 1000, 3071}) {
        lengths.push_back(n);
    }
    return lengths;
}

TEST(DecodeBase64Differential, KernelsAreTested) {
    // The scalar kernel runs everywhere; on x86-64 with AVX2 the vector kernel must be among
    // those compared, or this machine would test only half of the decoder.
    EXPECT_TRUE(ardel::base64_kernels::supported(Kernel::scalar));
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    EXPECT_EQ(ardel::base64_kernels::supported(Kernel::avx2), __builtin_cpu_supports("avx2") != 0);
#endif
}

TEST(DecodeBase64Differential, ValidTextsAndTheirTruncationsOfEveryLengthModFour) {
    std::mt19937 random(1);
    for (std::size_t n : interesting_lengths()) {
        const auto bytes = random_bytes(random, n);
        const std::string text = encode_base64_reference(bytes);
        const auto decoded = ardel::decode_base64(text);
        ASSERT_TRUE(decoded.has_value()) << n << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes) << n;
        ASSERT_TRUE(same_as_reference(text));
        // Texts of length 1, 2 and 3 mod 4: padding dropped, the last symbol cut, one extra.
        std::string bare = text;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        ASSERT_TRUE(same_as_reference(bare));
        for (std::size_t cut = 1; cut <= 3 && cut <= text.size(); ++cut) {
            ASSERT_TRUE(same_as_reference(std::string_view(text).substr(0, text.size() - cut)));
        }
        for (std::string_view extra : {"A", "=", "==", "AA", "AAA", "Zg", "Zg=", "Zg=="}) {
            ASSERT_TRUE(same_as_reference(text + std::string(extra)));
            ASSERT_TRUE(same_as_reference(bare + std::string(extra)));
        }
    }
}

TEST(DecodeBase64Differential, EachSingleByteCorruption) {
    std::mt19937 random(2);
    constexpr std::size_t kForeignCount = std::size(kForeign);
    for (std::size_t n : interesting_lengths()) {
        const std::string text = encode_base64_reference(random_bytes(random, n));
        // Every position of the shorter texts; a spread of positions in the long ones.
        const std::size_t step = text.size() > 200 ? 13 : 1;
        for (std::size_t at = 0; at < text.size(); at += step) {
            std::string bad = text;
            // Seven of the foreign bytes per position, in turn, so that each byte meets every
            // lane of a 32-symbol block and every place in a quad across neighbouring positions.
            for (std::size_t k = 0; k < 7; ++k) {
                bad[at] = static_cast<char>(kForeign[(at * 7 + k) % kForeignCount]);
                ASSERT_TRUE(same_as_reference(bad));
            }
            // Near the end, symbols of the alphabet set unused bits of the last symbol or
            // stand where padding belongs.
            if (at + 8 >= text.size()) {
                for (char c : {'A', 'B', 'P', 'Q', 'Z', 'a', 'z', '0', '9', '+', '/'}) {
                    bad[at] = c;
                    ASSERT_TRUE(same_as_reference(bad));
                }
            }
        }
        if (!text.empty()) {
            ASSERT_TRUE(same_as_reference(std::string(text.size() - 1, 'A') + '\xff'));
        }
    }
}

TEST(DecodeBase64Differential, FirstOfTwoForeignBytesIsReported) {
    std::mt19937 random(3);
    const std::string text = encode_base64_reference(random_bytes(random, 120));  // 160 symbols
    for (std::size_t first = 0; first < text.size(); first += 3) {
        for (std::size_t second = first + 1; second < text.size(); second += 7) {
            std::string bad = text;
            bad[first] = '\n';
            bad[second] = '\x80';
            ASSERT_TRUE(same_as_reference(bad));
            std::swap(bad[first], bad[second]);
            ASSERT_TRUE(same_as_reference(bad));
        }
    }
}

TEST(DecodeBase64Differential, MisplacedPadding) {
    std::mt19937 random(4);
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 23, 24, 25, 47, 48, 49, 100}) {
        const std::string text = encode_base64_reference(random_bytes(random, n));
        for (std::size_t at = 0; at <= text.size(); ++at) {
            for (std::string_view pad : {"=", "==", "===", "A=", "=A", "==A", "AA==", "A==="}) {
                std::string inserted = text;
                inserted.insert(at, pad);
                ASSERT_TRUE(same_as_reference(inserted));
                if (at + pad.size() <= text.size()) {
                    std::string replaced = text;
                    replaced.replace(at, pad.size(), pad);
                    ASSERT_TRUE(same_as_reference(replaced));
                }
            }
        }
    }
}

TEST(DecodeBase64Differential, EveryLastSymbolBeforePadding) {
    // Only the symbols whose unused bits are zero may end a padded text; every other one is
    // refused with its offset, after quads that went through the bulk loops.
    std::mt19937 random(5);
    for (std::size_t body_bytes : {0, 3, 24, 48, 99}) {
        const std::string body = encode_base64_reference(random_bytes(random, body_bytes));
        for (char last : kAlphabet) {
            for (std::string_view tail : {"Q?==", "QU?="}) {
                std::string text = body + std::string(tail);
                text[text.find('?')] = last;
                ASSERT_TRUE(same_as_reference(text));
            }
        }
    }
}

TEST(DecodeBase64Differential, RandomTexts) {
    // Mostly symbols of the alphabet with a little padding and the odd foreign byte, so that
    // many texts are valid or fail late; lengths across several 32-symbol blocks.
    std::mt19937 random(6);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> pick(0, 999);
    for (int round = 0; round < 20000; ++round) {
        const int foreign_per_mille = round % 4 == 0 ? 0 : 1 + round % 20;
        std::string text(static_cast<std::size_t>(length(random)), 'A');
        for (auto& c : text) {
            const int p = pick(random);
            if (p < foreign_per_mille) {
                c = static_cast<char>(random());
            } else if (p < foreign_per_mille + 5) {
                c = '=';
            } else {
                c = kAlphabet[random() % 64];
            }
        }
        // A quarter end in correct padding, so the last group's rules run on their own.
        if (round % 4 == 1 && !text.empty()) {
            text.resize(text.size() - text.size() % 4);
            if (text.size() >= 4) text.replace(text.size() - 2, 2, (round & 8) ? "==" : "A=");
        }
        ASSERT_TRUE(same_as_reference(text)) << "round " << round;
    }
}

}  // namespace

namespace {

// A sink that fails stops the decoding with its own message, and gets nothing more.
TEST(DecodeBase64InPieces, SinkFailureStopsDecoding) {
    const std::string text = encode_base64_reference(std::vector<std::uint8_t>(100, 7));
    int calls = 0;
    auto total = ardel::decode_base64_in_pieces(text, 30, [&](std::span<const std::uint8_t>) {
        return ++calls == 2 ? std::expected<void, std::string>(std::unexpected("disk full"))
                            : std::expected<void, std::string>();
    });
    EXPECT_EQ(total, std::unexpected(std::string("disk full")));
    EXPECT_EQ(calls, 2);
}

}  // namespace
