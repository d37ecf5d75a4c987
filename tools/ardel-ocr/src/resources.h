// The sidecar's resource files: where they are found, how they are read and loaded.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "lib/dictionary.h"

namespace ardel::ocr {

// The folder that holds the running program file, or "." when it cannot be determined.
std::filesystem::path program_folder();

// USERPROFILE when set and valid UTF-8, else HOME under the same condition, else "".
std::string home_folder();

// The home folder joined with ".cache/ardel-ocr/text-detection.onnx"; the relative path alone
// when the home folder is empty.
std::string home_model_path(const std::string& home);

// True when the path, after following symbolic links, can be examined and is not a folder.
bool is_existing_file(const std::filesystem::path& path);

// The file's whole content as UTF-8 text; the failure is the system's description of the
// file error, or a note that the content is not UTF-8.
std::expected<std::string, std::string> read_utf8_file(const std::string& path);

// The alphabet file's text less every CR and LF at its very end; nothing else is removed.
// Fails with "cannot read alphabet {path}: {cause}".
std::expected<std::string, std::string> read_alphabet(const std::string& path);

// The dictionary at `path`, or "cannot read dictionary {path}: {cause}", or
// "{path}: " and the message of load_dictionary.
std::expected<TermDictionary, std::string> read_dictionary(const std::string& path);

// One network, or "cannot load model {path}: {cause}".
std::expected<engine::Model, std::string> load_model(const std::string& path, int threads = 0);

}  // namespace ardel::ocr
