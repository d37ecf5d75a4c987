// The file commands: read, hash and save drawings, and save copies, through side files that
// are moved over their targets only once written whole and flushed to disk.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/shared_memory.h"

namespace ardel::desktop {

// The largest file the commands read, hash or write: 200 MiB.
inline constexpr std::uint64_t kFileCap = 200ull * 1024 * 1024;
// save_pdf_file writes no fewer bytes than this over a drawing.
inline constexpr std::uint64_t kDrawingFloor = 1024;

struct FileDigest {
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;  // the bytes that went into the digest
};

// The side file of a copy: the target's file name with ".part" after its extension, or a dot
// and ".part" when the name has none ("README" -> "README..part", ".settings" ->
// ".settings..part").
std::string copy_side_path(std::string_view target);

// The side file of a drawing: the path with ".ardel-tmp" appended.
std::string drawing_side_path(std::string_view path);

// Each command uses `path` as passed (relative paths resolve against the working folder) and
// fails with one message naming the step that failed.

// The drawing's bytes, read to the end of the file, in a sealed shared-memory file: the kernel
// copies them from the file, and the page receives that file as it is.
std::expected<framework::SharedBytes, std::string> read_pdf_file(const std::string& path);

// The SHA-256 of the drawing on disk, read in pieces of 8 KiB.
std::expected<FileDigest, std::string> hash_pdf_file(const std::string& path);

// Writes the decoded `data_base64` over the existing drawing at `path`, through its side file.
// On success the drawing on disk is the new bytes; on failure it is untouched and the side file
// is gone. Answers the number of bytes written.
std::expected<std::uint64_t, std::string> save_pdf_file(const std::string& path,
                                                        std::string_view data_base64);

// Writes the decoded `data_base64` to `path` (created or replaced), through its side file.
// Answers the number of bytes written.
std::expected<std::uint64_t, std::string> save_bytes_file(const std::string& path,
                                                          std::string_view data_base64);

}  // namespace ardel::desktop
