// The front-end file store: the compressed front end compiled into the program, served by path.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_table.h"

namespace ardel::desktop {

// A hash source for a content security policy.
struct ScriptHashRecord {
    enum class Kind { script };
    Kind kind = Kind::script;
    std::string value;  // "'sha256-" + base64 of the SHA-256 digest + "'"

    bool operator==(const ScriptHashRecord&) const = default;
};

// What a request receives: the uncompressed bytes and their content type.
struct ServedFile {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// The store's table as handed to the building of the application context: the lookup data
// (files sorted by key) and the two hash lists.
struct FileStoreTables {
    std::span<const StoredFile> files;
    std::vector<ScriptHashRecord> script_hashes;
    std::map<std::string, std::vector<ScriptHashRecord>> page_hashes;  // empty: no CSP here
};

// Prepares the tables of a generated table (the program's own, or a test's).
FileStoreTables make_file_store_tables(const EmbeddedFileTable& table);

// Read-only; any number of threads may serve at once.
class FrontendFileStore {
  public:
    explicit FrontendFileStore(FileStoreTables tables);

    // Answers a request path under the program's origin (path only, no query or fragment):
    // the path is percent-decoded and looked up as itself, with ".html", with "/index.html",
    // and finally as the entry page "/index.html". The content is decompressed anew on every
    // call; ".html" answers are made valid UTF-8. The content type comes from the bytes'
    // signature (never for a path ending in ".svg"), else from the extension. Fails only when
    // not even the entry page exists or a content does not decompress.
    std::expected<ServedFile, std::string> serve(std::string_view path) const;

    // The stored file with exactly `key`, or nullptr.
    const StoredFile* find(std::string_view key) const;

    std::span<const StoredFile> files() const { return tables_.files; }
    const std::vector<ScriptHashRecord>& script_hashes() const { return tables_.script_hashes; }
    const std::map<std::string, std::vector<ScriptHashRecord>>& page_hashes() const {
        return tables_.page_hashes;
    }

  private:
    FileStoreTables tables_;
};

// Decompresses one stored content; the result must have the recorded size.
std::expected<std::vector<std::uint8_t>, std::string> decompress_stored(const StoredFile& file);

}  // namespace ardel::desktop
