// Where text recognition finds the sidecar program and its four recognition files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardel::desktop {

// The sidecar's file name on this platform.
#ifdef _WIN32
inline constexpr std::string_view kSidecarFileName = "ardel-ocr.exe";
#else
inline constexpr std::string_view kSidecarFileName = "ardel-ocr";
#endif
// A development build of the sidecar in the source tree's `binaries` folder starts with this.
inline constexpr std::string_view kSidecarDevelopmentPrefix = "ardel-ocr-";

// The three folders the lookups build their candidates from.
struct OcrFolders {
    std::optional<std::filesystem::path> program;   // holds the running program file
    std::optional<std::filesystem::path> resource;  // the application's resource folder
    std::filesystem::path source;  // the desktop program's source folder, fixed at build time
};

// The folders of the running program: its own folder and resource folder from the
// framework's path service, and the source folder this program was built from.
OcrFolders ocr_folders();

// Whether `path` names something that, after following links, exists and is not a folder.
bool is_found_file(const std::filesystem::path& path);

// The sidecar: the first found of the program folder's, the resource folder's `ocr`
// subfolder's and the resource folder's sidecar file, then the first entry of the source
// folder's `binaries` whose name starts with the development prefix, in listing order. The
// path is returned as built. Reads the disk each time; nothing is remembered.
std::expected<std::filesystem::path, std::string> locate_ocr_engine(const OcrFolders& folders);

// The recognition file `name`: the first found of resource/ocr, resource, source/ocr,
// program/ocr and program, each joined with `name`.
std::expected<std::filesystem::path, std::string> locate_model_file(const OcrFolders& folders,
                                                                    std::string_view name);

}  // namespace ardel::desktop
