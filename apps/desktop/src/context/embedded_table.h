// Shape of the file table that the build-time generator emits for the front-end file store.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ardel::desktop {

// One file of the front end's build output.
struct StoredFile {
    std::string_view key;      // "/" + path inside the build output, parts joined by "/"
    std::string_view content;  // the file's bytes compressed whole as one Brotli stream
    std::size_t size;          // the uncompressed size in bytes
};

// A generated table: files sorted by key (byte order) and the script hash records
// ("'sha256-<base64>'" of every ".js" file), sorted ascending. Files with identical bytes
// point at one content.
struct EmbeddedFileTable {
    std::span<const StoredFile> files;
    std::span<const std::string_view> script_hashes;
};

// The table built from apps/web/dist/ and compiled into the program.
const EmbeddedFileTable& frontend_file_table();

}  // namespace ardel::desktop
