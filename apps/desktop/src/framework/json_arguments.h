// A fast reader for the JSON text of a call's arguments, for texts of hundreds of megabytes
// (a drawing's bytes as base64). It answers exactly what nlohmann's reader answers.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ardel::framework {

// Bytes that must be readable (their values do not matter) after the end of the text given to
// read_json_text.
inline constexpr std::size_t kJsonReadPadding = 64;

// Reads `text`, after which kJsonReadPadding more bytes can be read. Nothing when the text is
// not one valid JSON value. Common documents (objects and arrays whose strings hold no escape)
// are read with simdjson; anything else is handed to nlohmann's reader, so that both
// readers' answers agree on every text.
std::optional<nlohmann::json> read_json_text(std::string_view text);

// Strings from this length on are long for read_json_buffer: a drawing's base64 text.
inline constexpr std::size_t kAdoptFrom = std::size_t{1} << 20;

// Reads the text held by `text`, whose capacity leaves kJsonReadPadding bytes after its end,
// with read_json_text's answers. The first string member of a root object of at least
// `adopt_from` bytes, with no escape, takes over the text's memory instead of being copied.
std::optional<nlohmann::json> read_json_buffer(std::string text,
                                               std::size_t adopt_from = kAdoptFrom);

}  // namespace ardel::framework
