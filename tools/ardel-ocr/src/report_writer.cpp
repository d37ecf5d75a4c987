// Writer of the report's JSON text, byte for byte.
#include "report_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ardel/utf8.h"

namespace ardel::ocr {
namespace {

void append_unsigned(std::string& out, std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest 64-bit value. to_chars writes no terminator, so
    // the text is appended up to result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The keys are always written in the order x0, y0, x1, y1. A non-finite side, such as the
// infinities of a box with no usable corner, is written as null.
void append_box(std::string& out, const OcrBox& box) {
    out += "{\"x0\":";
    out += format_coordinate(box.x0);
    out += ",\"y0\":";
    out += format_coordinate(box.y0);
    out += ",\"x1\":";
    out += format_coordinate(box.x1);
    out += ",\"y1\":";
    out += format_coordinate(box.y1);
    out.push_back('}');
}

// Writes a comma only between items, never after the last one; an empty vector becomes [].
template <typename T, typename Write>
void append_list(std::string& out, const std::vector<T>& items, Write write) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        write(out, items[i]);
    }
    out.push_back(']');
}

void append_word(std::string& out, const OcrWord& word) {
    out += "{\"text\":";
    append_json_string(out, word.text);
    out += ",\"bbox\":";
    append_box(out, word.bbox);
    out.push_back('}');
}

void append_line(std::string& out, const OcrLine& line) {
    out += "{\"text\":";
    append_json_string(out, line.text);
    out += ",\"bbox\":";
    append_box(out, line.bbox);
    out += ",\"words\":";
    append_list(out, line.words, append_word);
    out.push_back('}');
}

void append_image(std::string& out, const OcrImageResult& image) {
    out += "{\"image\":";
    append_json_string(out, image.image);
    out += ",\"width\":";
    append_unsigned(out, image.width);
    out += ",\"height\":";
    append_unsigned(out, image.height);
    out += ",\"lines\":";
    append_list(out, image.lines, append_line);
    out.push_back('}');
}

void append_blank(std::string& out, const OcrBlankEntry& entry) {
    out += "{\"image\":";
    append_json_string(out, entry.image);
    out += ",\"reason\":";
    append_json_string(out, entry.reason);
    out.push_back('}');
}

void append_error(std::string& out, const OcrErrorEntry& entry) {
    out += "{\"image\":";
    append_json_string(out, entry.image);
    out += ",\"error\":";
    append_json_string(out, entry.error);
    out.push_back('}');
}

}  // namespace

std::string format_coordinate(float value) {
    if (!std::isfinite(value)) return "null";
    // The shortest round-trip digits, as d.ddde±XX; they are then laid out as needed.
    char buffer[48];
    // Scientific shortest form, e.g. 123.456f gives "1.23456e+02": the mantissa is "1.23456" and
    // the exponent is 2.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string_view mantissa = text.substr(0, text.find('e'));
    // atoi accepts the explicit sign in exponents such as "+02" or "-07".
    const int exponent = std::atoi(std::string(text.substr(text.find('e') + 1)).c_str());

    std::string out;
    // The sign is moved out first so that digits holds only digits. Negative zero therefore comes
    // out as "-0.0" through the zero branch.
    if (mantissa.starts_with('-')) {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }

    if (value == 0.0f) {
        out += "0.0";
    } else if (exponent >= -6 && exponent <= 12) {
        // Example: 1.5e-3 gives digits "15" and a prefix of "0." plus two zeros, so "0.0015".
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // Example: 123.456 has 3 integer digits, giving "123.456"; 1e3 has digits "1" and
            // integer_length 4, giving "1000.0".
            const auto integer_length = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() > integer_length) {
                out.append(digits, 0, integer_length);
                out.push_back('.');
                out.append(digits, integer_length);
            } else {
                out += digits;
                out.append(integer_length - digits.size(), '0');
                out += ".0";
            }
        }
    } else {
        // Outside [-6, 12] the exponent is written without a sign for positive values and without
        // padding: 1.5e-7 gives "1.5e-7" and 1e13 gives "1e13".
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(exponent);
    }
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Repairing the text first means every byte copied below belongs to well-formed UTF-8, so the
    // output string is valid UTF-8. Bytes of 0x80 and above, and 0x7F, are copied unescaped.
    const std::string valid = ardel::to_valid_utf8(text);
    out.push_back('"');
    for (const char byte : valid) {
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(byte);
                }
        }
    }
    out.push_back('"');
}

// The top-level members are written in the order version, images, skipped, errors, with no
// whitespace anywhere.
std::string write_report(const OcrReport& report) {
    std::string out;
    out += "{\"version\":";
    append_unsigned(out, report.version);
    out += ",\"images\":";
    append_list(out, report.images, append_image);
    out += ",\"skipped\":";
    append_list(out, report.skipped, append_blank);
    out += ",\"errors\":";
    append_list(out, report.errors, append_error);
    out.push_back('}');
    return out;
}

}  // namespace ardel::ocr
