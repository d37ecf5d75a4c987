// Text recognition of image tiles: the tiles go to the sidecar as PNG files in a fresh work
// folder, and its JSON report comes back with each entry's tile index added.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ocr_locate.h"

namespace ardel::desktop {

// The most tiles one request may carry.
inline constexpr std::size_t kMaxOcrTiles = 64;

// The recognition files, in the order they are looked up and passed to the sidecar.
inline constexpr std::array<std::string_view, 4> kOcrModelFiles = {
    "alphabet.txt", "text-rec-de-vi.onnx", "text-detection.onnx", "aec-terms.json"};

// "ardel-ocr-{pid}-{nanoseconds since 1970}": the name of a request's work folder.
std::string ocr_workspace_name(std::uint64_t pid, std::uint64_t nanoseconds);

// "tile-007.png": the file of tile `index` in the work folder.
std::string tile_file_name(std::size_t index);

// The sidecar's arguments: the four recognition files (in kOcrModelFiles order) with their
// options, the minimum text, then the tile files.
std::vector<std::string> ocr_engine_arguments(std::span<const std::filesystem::path, 4> models,
                                              std::uint32_t min_text,
                                              std::span<const std::filesystem::path> tiles);

// What a finished sidecar left: its standard output and standard error, whole, and its wait
// status (which the request does not read).
struct EngineOutput {
    std::string out;
    std::string err;
    int status = 0;
};

// Runs `program` with `arguments`, standard input on the null device, and the environment and
// working folder of this process; reads its standard output and standard error side by side
// until both end and waits for it, without a time limit. Fails with the system's error text
// when the program cannot be started or its output cannot be read.
std::expected<EngineOutput, std::string> run_ocr_engine(const std::filesystem::path& program,
                                                        std::span<const std::string> arguments);

// The schema version of a report: the value of the object member `version` when it is a
// non-negative JSON integer, else 0.
std::uint64_t report_schema_version(const nlohmann::json& report);

// The tile number that an entry's `image` names: its last segment after "/" and "\" is
// "tile-", an optional "+", one or more ASCII digits that fit in 64 bits, and ".png".
std::optional<std::uint64_t> tile_index(std::string_view image);

// Sets `index` on every object of the report's list `key` whose `image` names a tile,
// replacing any `index` it had; leaves everything else as it is.
void index_tiles(nlohmann::json& report, std::string_view key);

// Turns what the sidecar printed into the reply: its standard output must be one JSON value
// (white space around it aside) of schema version 1; its entries get their tile index.
std::expected<nlohmann::json, std::string> read_ocr_report(std::string_view out,
                                                           std::string_view err);

// The request: checks the tile count, finds the sidecar and the recognition files, writes
// each tile (strict base64 of a PNG) into a fresh work folder in the system's temporary
// folder, runs the sidecar over them with `min_text` (1 when absent) and answers its report.
// The work folder is removed however the request ends once it exists.
std::expected<nlohmann::json, std::string> ocr_images(const OcrFolders& folders,
                                                      std::span<const std::string> images,
                                                      std::optional<std::uint32_t> min_text);

}  // namespace ardel::desktop
