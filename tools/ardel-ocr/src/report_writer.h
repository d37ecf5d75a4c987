// The report's exact JSON form: compact, fixed escapes, shortest round-trip coordinates.
#pragma once

#include <string>
#include <string_view>

#include "lib/records.h"

namespace ardel::ocr {

// The report as one compact JSON text without a trailing line feed. Members appear in
// declaration order; empty lists are written as [].
std::string write_report(const OcrReport& report);

// A coordinate: the shortest decimal that reads back as the same 32-bit float, in plain
// notation with at least one digit after the point when its decimal exponent lies in
// [-6, 12] (0 is "0.0"), in exponent notation ("1e13", "1.5e-7") outside, "null" when not
// finite.
std::string format_coordinate(float value);

// Appends `text` as a JSON string: quote, backslash and control characters escaped, every
// other character as it is; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace ardel::ocr
