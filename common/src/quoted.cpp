// Double-quoted, escaped literal of a text for log and error lines.
#include "ardel/quoted.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace ardel {
namespace {

// Characters that would be invisible or would break the line if written as they are.
bool printable(UChar32 c) {
    // The plain space is accepted before the category check, because as a space separator it would
    // otherwise be escaped.
    if (c == U' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string quote_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one code point, or past a maximal ill-formed subpart with c set
        // negative.
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xfffd;
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (c == 0xfffd && text.substr(start, i - start) != "\xef\xbf\xbd") {
                    out += "\\u{fffd}";
                } else if (printable(c)) {
                    out.append(text.substr(start, i - start));
                } else {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace ardel
