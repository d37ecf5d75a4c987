// PNG decoding without libpng: the chunks walked and checked, the image data inflated in one
// call by libdeflate, the row filters undone and the rows written out as RGB.
#include "engine/png_decode.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "engine/image_header.h"

namespace ardel::ocr::engine {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// libpng's default limits, which the general decoder applies: a larger side is refused and a
// longer chunk is an error there, so such files are left to it.
constexpr std::uint32_t max_side = 1'000'000;
constexpr std::uint32_t max_chunk_length = 8'000'000;
// Deflate writes at least one bit for a length code and one for its distance, and a match
// copies at most 258 bytes: no stream inflates to more than 1032 bytes a byte. With room to
// spare, so that a short file declaring a large image is left alone before memory is taken.
constexpr std::uint64_t max_inflate_ratio = 2100;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

bool is_type(const std::uint8_t* type, const char (&name)[5]) {
    return std::memcmp(type, name, 4) == 0;
}

// Ancillary chunks whose content libpng checks at most with a warning and which change nothing
// in a colour read without transforms. Any other ancillary chunk (animation, EXIF, private
// chunks) sends the file to the general decoder.
bool harmless_ancillary(const std::uint8_t* type) {
    static constexpr const char* known[] = {"tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT",
                                            "bKGD", "hIST", "pHYs", "sPLT", "tIME", "tEXt",
                                            "zTXt", "iTXt", "oFFs", "pCAL", "sCAL"};
    for (const char* name : known)
        if (std::memcmp(type, name, 4) == 0) return true;
    return false;
}

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colour = 0;
    unsigned channels = 0;
    std::array<std::uint8_t, 256 * 3> palette{};
    unsigned palette_size = 0;
    std::vector<Bytes> idat;
    std::uint64_t idat_bytes = 0;
};

// Walks the chunks from the signature to IEND. Nothing unless the file is one this decoder
// takes, whole and checked.
std::optional<Layout> read_chunks(Bytes data) {
    if (data.size() < signature.size() ||
        std::memcmp(data.data(), signature.data(), signature.size()) != 0)
        return std::nullopt;

    Layout layout;
    bool have_header = false, have_palette = false, idat_ended = false, have_end = false;
    std::size_t at = signature.size();
    while (!have_end) {
        if (data.size() - at < 12) return std::nullopt;
        const std::uint8_t* chunk = data.data() + at;
        const std::uint32_t length = be32(chunk);
        if (length > max_chunk_length || length > data.size() - at - 12) return std::nullopt;
        const std::uint8_t* type = chunk + 4;
        const std::uint8_t* body = chunk + 8;
        for (int i = 0; i < 4; ++i)
            if (!is_letter(type[i])) return std::nullopt;
        if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) return std::nullopt;
        at += std::size_t(length) + 12;

        const bool is_idat = is_type(type, "IDAT");
        if (!have_header && !is_type(type, "IHDR")) return std::nullopt;
        if (!layout.idat.empty() && !is_idat) idat_ended = true;

        if (is_type(type, "IHDR")) {
            if (have_header || length != 13) return std::nullopt;
            have_header = true;
            layout.width = be32(body);
            layout.height = be32(body + 4);
            const std::uint8_t depth = body[8];
            layout.colour = body[9];
            if (layout.width == 0 || layout.height == 0 || layout.width > max_side ||
                layout.height > max_side || depth != 8 || body[10] != 0 || body[11] != 0 ||
                body[12] != 0)
                return std::nullopt;
            switch (layout.colour) {
                case 0: layout.channels = 1; break;
                case 2: layout.channels = 3; break;
                case 3: layout.channels = 1; break;
                case 4: layout.channels = 2; break;
                case 6: layout.channels = 4; break;
                default: return std::nullopt;
            }
        } else if (is_type(type, "PLTE")) {
            // A palette is the image's colours for colour type 3 and a mere suggestion for
            // RGB; grey images must not have one.
            if (have_palette || !layout.idat.empty() || layout.colour == 0 || layout.colour == 4 ||
                length == 0 || length % 3 != 0 || length > layout.palette.size())
                return std::nullopt;
            have_palette = true;
            std::memcpy(layout.palette.data(), body, length);
            layout.palette_size = length / 3;
        } else if (is_idat) {
            if (idat_ended || (layout.colour == 3 && !have_palette)) return std::nullopt;
            layout.idat.emplace_back(body, length);
            layout.idat_bytes += length;
        } else if (is_type(type, "IEND")) {
            if (length != 0 || layout.idat.empty()) return std::nullopt;
            have_end = true;
        } else if (!harmless_ancillary(type)) {
            return std::nullopt;
        }
    }
    // Bytes after IEND are left to the general decoder.
    if (at != data.size()) return std::nullopt;
    return layout;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Undoes one row's filter in place, given the row above (already unfiltered; zeros for the
// first row). `bpp` is bytes a pixel, `n` bytes a row.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                  unsigned bpp) {
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = bpp; i < n; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
            return true;
        case 2: {
            // Most rows of a drawing take this filter. In blocks of a fixed size through local
            // copies, which the compiler turns into vector additions at -O2; a plain loop over
            // the two pointers stays a byte at a time.
            constexpr std::size_t block = 32;
            std::size_t i = 0;
            for (; i + block <= n; i += block) {
                std::uint8_t sum[block], up[block];
                std::memcpy(sum, row + i, block);
                std::memcpy(up, above + i, block);
                for (std::size_t k = 0; k < block; ++k) sum[k] = std::uint8_t(sum[k] + up[k]);
                std::memcpy(row + i, sum, block);
            }
            for (; i < n; ++i) row[i] = std::uint8_t(row[i] + above[i]);
            return true;
        }
        case 3:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + (above[i] >> 1));
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = std::uint8_t(row[i] + ((unsigned(row[i - bpp]) + above[i]) >> 1));
            return true;
        case 4:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + above[i]);
            for (std::size_t i = bpp; i < n; ++i) {
                const int a = row[i - bpp], b = above[i], c = above[i - bpp];
                const int p = b - c, q = a - c;
                const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q;
                const int pc = (p + q) < 0 ? -(p + q) : p + q;
                const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                row[i] = std::uint8_t(row[i] + predicted);
            }
            return true;
        default: return false;
    }
}

// One unfiltered row's samples to RGB. False when a palette index has no colour.
bool write_rgb(const Layout& layout, const std::uint8_t* row, std::uint8_t* out) {
    const std::size_t w = layout.width;
    switch (layout.colour) {
        case 0:
            for (std::size_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
            return true;
        case 2: std::memmove(out, row, w * 3); return true;
        case 3: {
            unsigned highest = 0;
            for (std::size_t x = 0; x < w; ++x) {
                const unsigned index = row[x];
                highest = index > highest ? index : highest;
                std::memcpy(out + 3 * x, layout.palette.data() + 3 * index, 3);
            }
            return highest < layout.palette_size;
        }
        case 4:
            for (std::size_t x = 0; x < w; ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[2 * x];
            return true;
        default:
            for (std::size_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, row + 4 * x, 3);
            return true;
    }
}

std::optional<DecodedPng> decode(Bytes data) {
    auto layout = read_chunks(data);
    if (!layout) return std::nullopt;
    const std::uint64_t w = layout->width, h = layout->height;
    const std::uint64_t row_bytes = w * layout->channels;
    const std::uint64_t raw_size = h * (1 + row_bytes);
    const std::uint64_t rgb_size = w * h * 3;
    if (rgb_size > max_decoded_image_bytes || raw_size > layout->idat_bytes * max_inflate_ratio + 64)
        return std::nullopt;

    // A zlib stream whose header declares a window smaller than 32 KiB is read by zlib within
    // that window, and libdeflate ignores the declaration: such a stream is taken only when
    // all of it fits the window, so that no distance can reach past it.
    std::vector<std::uint8_t> joined;
    Bytes stream = layout->idat.front();
    if (layout->idat.size() > 1) {
        joined.reserve(layout->idat_bytes);
        for (Bytes part : layout->idat) joined.insert(joined.end(), part.begin(), part.end());
        stream = joined;
    }
    if (stream.empty()) return std::nullopt;
    const unsigned window_bits = (stream[0] >> 4) + 8;
    if (window_bits < 15 && raw_size > (std::uint64_t(1) << window_bits)) return std::nullopt;

    // One buffer for both: the filtered rows inflated into its end, the RGB rows written from
    // its start. Row y's RGB ends at 3w(y + 1), never past the start of filtered row y + 1,
    // as the buffer holds the larger of the two; a row is unfiltered into `current` first, so
    // writing its RGB over its own filtered bytes loses nothing.
    DecodedPng image;
    image.width = layout->width;
    image.height = layout->height;
    image.rgb.resize(std::max(raw_size, rgb_size));
    std::uint8_t* const raw = image.rgb.data() + (image.rgb.size() - raw_size);

    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) return std::nullopt;
    std::size_t in_used = 0, out_made = 0;
    // The Adler-32 is checked; the stream must fill the rows exactly and use every byte.
    if (libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(), raw, raw_size,
                                      &in_used, &out_made) != LIBDEFLATE_SUCCESS ||
        in_used != stream.size() || out_made != raw_size)
        return std::nullopt;
    joined = {};

    // The row above starts as zeros. Grey and alpha filters over 2-byte pixels, a palette over
    // 1-byte indices.
    std::vector<std::uint8_t> above(row_bytes, 0), current(row_bytes);
    const unsigned bpp = layout->channels;
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* line = raw + y * (1 + row_bytes);
        std::memcpy(current.data(), line + 1, row_bytes);
        if (!unfilter_row(line[0], current.data(), above.data(), row_bytes, bpp) ||
            !write_rgb(*layout, current.data(), image.rgb.data() + y * w * 3))
            return std::nullopt;
        above.swap(current);
    }
    image.rgb.resize(rgb_size);
    return image;
}

}  // namespace

std::optional<DecodedPng> decode_common_png(std::span<const std::uint8_t> data) {
    try {
        return decode(data);
    } catch (const std::bad_alloc&) {  // left to the general decoder, which reports it
        return std::nullopt;
    }
}

}  // namespace ardel::ocr::engine
