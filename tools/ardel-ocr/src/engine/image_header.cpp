// Header readers for the image formats the engine accepts: enough to learn the dimensions.
#include "engine/image_header.h"

#include <cstring>
#include <string_view>

namespace ardel::ocr::engine {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Recognises an encoded image by its leading bytes and reads only as much of its header as gives
// the width and height, so an image can be judged by size before it is decoded. read_image_header
// picks one reader per format by its magic bytes. Each reader checks the span's length before
// reading multi-byte fields through the byte-order helpers. A cut-short or malformed header comes
// back as the format's truncated message. Dimensions are returned as 64-bit values, which hold any
// field these formats store.
bool starts_with(Bytes data, std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// Big- and little-endian readers; each assumes the caller has already checked that at plus the
// field's width fits the span.
std::uint32_t be16(Bytes d, std::size_t at) { return (std::uint32_t(d[at]) << 8) | d[at + 1]; }
std::uint32_t be32(Bytes d, std::size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }
std::uint32_t le16(Bytes d, std::size_t at) { return d[at] | (std::uint32_t(d[at + 1]) << 8); }
std::uint32_t le24(Bytes d, std::size_t at) {
    return le16(d, at) | (std::uint32_t(d[at + 2]) << 16);
}
std::uint32_t le32(Bytes d, std::size_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }

// The one failure message every reader uses, for example "JPEG header is truncated or malformed".
std::unexpected<std::string> truncated(const char* format) {
    return std::unexpected(std::string(format) + " header is truncated or malformed");
}

// The PNG signature takes 8 bytes, then IHDR's length and type, so width sits at offset 16 and
// height at 20.
std::expected<ImageHeader, std::string> png(Bytes d) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (d.size() < 24 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) return truncated("PNG");
    return ImageHeader{"PNG", be32(d, 16), be32(d, 20)};
}

// Starts after the two-byte start-of-image marker.
std::expected<ImageHeader, std::string> jpeg(Bytes d) {
    // Walk the marker segments up to the first start-of-frame.
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF) return truncated("JPEG");
        std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers are standalone, two bytes with no length, so a length read would misplace
        // the walk.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length field
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker, hence the step of 2 + length at
        // the end of the loop.
        std::size_t length = be16(d, at + 2);
        if (length < 2) return truncated("JPEG");
        // C4, C8 and CC share the C0–CF range but are not frame headers.
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (at + 9 > d.size()) return truncated("JPEG");
            // The frame header holds precision, then height, then width, so height is at at+5 and
            // width at at+7.
            return ImageHeader{"JPEG", be16(d, at + 7), be16(d, at + 5)};
        }
        // Reaching scan data or end-of-image with no frame means there are no dimensions to
        // report.
        if (marker == 0xD9 || marker == 0xDA)
            return truncated("JPEG");  // image data before a frame
        at += 2 + length;
    }
    return truncated("JPEG");
}

std::expected<ImageHeader, std::string> bmp(Bytes d) {
    if (d.size() < 26) return truncated("BMP");
    std::uint32_t info_size = le32(d, 14);
    // A 12-byte info header stores 16-bit dimensions; longer headers store signed 32-bit ones.
    if (info_size == 12) return ImageHeader{"BMP", le16(d, 18), le16(d, 20)};
    auto width = static_cast<std::int32_t>(le32(d, 18));
    auto height = static_cast<std::int32_t>(le32(d, 22));  // negative: rows stored top-down
    if (width < 0) return truncated("BMP");
    // Widening to 64 bits before negating keeps INT32_MIN representable; a height of -600 yields
    // 600.
    std::int64_t h = height;
    return ImageHeader{"BMP", std::uint64_t(width), std::uint64_t(h < 0 ? -h : h)};
}

std::expected<ImageHeader, std::string> webp(Bytes d) {
    if (d.size() < 30) return truncated("WebP");
    // The extended header stores width and height minus one in 24 bits each.
    if (std::memcmp(d.data() + 12, "VP8X", 4) == 0)
        return ImageHeader{"WebP", std::uint64_t(le24(d, 24)) + 1, std::uint64_t(le24(d, 27)) + 1};
    if (std::memcmp(d.data() + 12, "VP8L", 4) == 0) {
        if (d[20] != 0x2F) return truncated("WebP");
        // After the 0x2F signature byte come 14 bits of width minus one, then 14 bits of height
        // minus one.
        std::uint32_t bits = le32(d, 21);
        return ImageHeader{"WebP", (bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull};
    }
    if (std::memcmp(d.data() + 12, "VP8 ", 4) == 0) {
        // Lossy frames follow a start code; the mask drops each 16-bit field's top two scaling
        // bits.
        if (d[23] != 0x9D || d[24] != 0x01 || d[25] != 0x2A) return truncated("WebP");
        return ImageHeader{"WebP", le16(d, 26) & 0x3FFFu, le16(d, 28) & 0x3FFFu};
    }
    return truncated("WebP");
}

std::expected<ImageHeader, std::string> tiff(Bytes d) {
    // The dispatcher has already matched four bytes, so d[0] is readable; 'I' selects
    // little-endian.
    bool little = d[0] == 'I';
    auto u16 = [&](std::size_t at) { return little ? le16(d, at) : be16(d, at); };
    auto u32 = [&](std::size_t at) { return little ? le32(d, at) : be32(d, at); };
    if (d.size() < 8) return truncated("TIFF");
    std::size_t ifd = u32(4);
    if (ifd + 2 > d.size()) return truncated("TIFF");
    std::size_t count = u16(ifd);
    std::uint64_t width = 0, height = 0;
    // Each directory entry is 12 bytes after the 2-byte count; tags 256 and 257 are width and
    // height.
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > d.size()) return truncated("TIFF");
        std::uint32_t tag = u16(entry), type = u16(entry + 2);
        // SHORT values sit in the first two bytes of the value field, LONG in all four.
        std::uint64_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    // A missing tag, or a value type other than SHORT or LONG, leaves 0 here.
    if (width == 0 || height == 0) return truncated("TIFF");
    return ImageHeader{"TIFF", width, height};
}

std::expected<ImageHeader, std::string> pnm(Bytes d) {
    // "P1".."P6", then width and height as decimal text, with whitespace and # comments.
    std::size_t at = 2;
    std::uint64_t values[2] = {0, 0};
    for (auto& value : values) {
        while (at < d.size()) {
            if (d[at] == '#') {
                while (at < d.size() && d[at] != '\n' && d[at] != '\r') ++at;
            } else if (d[at] == ' ' || (d[at] >= '\t' && d[at] <= '\r')) {
                ++at;
            } else {
                break;
            }
        }
        std::size_t digits = 0;
        while (at < d.size() && d[at] >= '0' && d[at] <= '9') {
            // Refusing once a value exceeds 32 bits keeps value * 10 + 9 inside 64 bits; "P6 640
            // 480" yields 640 and 480.
            if (value > 0xFFFFFFFFull) return truncated("PNM");
            value = value * 10 + (d[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0) return truncated("PNM");
    }
    return ImageHeader{"PNM", values[0], values[1]};
}

}  // namespace

// Anything that matches no signature, or a PNM whose third byte is not whitespace or '#', is
// rejected here without a reader.
std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> data) {
    if (starts_with(data, "\x89PNG\r\n\x1a\n")) return png(data);
    if (starts_with(data, "\xFF\xD8\xFF")) return jpeg(data);
    if (starts_with(data, "BM")) return bmp(data);
    if (starts_with(data, "RIFF") && data.size() >= 12 &&
        std::memcmp(data.data() + 8, "WEBP", 4) == 0)
        return webp(data);
    if (starts_with(data, std::string_view("II*\0", 4)) ||
        starts_with(data, std::string_view("MM\0*", 4)))
        return tiff(data);
    if (data.size() >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
        (data[2] == ' ' || (data[2] >= '\t' && data[2] <= '\r') || data[2] == '#'))
        return pnm(data);
    return std::unexpected(std::string("the image format could not be determined"));
}

}  // namespace ardel::ocr::engine
