// Content types of served front-end files: from the bytes' signature, else the extension.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ardel::desktop {

// The content type that the leading bytes announce (WebAssembly, images, PDF, fonts, HTML),
// or nothing when they carry no signature this store recognises.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

// The content type of `path`'s extension (letter case ignored); "application/octet-stream"
// when the extension is missing or unknown.
std::string_view content_type_for_extension(std::string_view path);

// The content type of a served file: the bytes' signature, except for a requested path ending
// in ".svg", else the requested path's extension.
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace ardel::desktop
