// Serving requests from the front-end file store: lookup, decompression, content type.
#include "context/file_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "ardel/utf8.h"
#include "context/content_type.h"
#include "context/store_path.h"

namespace ardel::desktop {
namespace {

// Lets unique_ptr destroy the decoder on every return path of decompress_stored.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Case-sensitive, so only keys ending in exactly ".html" get UTF-8 repair in serve.
bool ends_with_html(std::string_view key) { return key.ends_with(".html"); }

// Drops the first UTF-8 character of `text` (the leading "/" of a request path).
std::string_view drop_first_char(std::string_view text) {
    // Always drops at least one byte, so the text must not be empty. The loop then skips UTF-8
    // continuation bytes (10xxxxxx), so a leading multi-byte character goes whole.
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return text.substr(n);
}

}  // namespace

// Only the span is copied, not the files. Each hash string becomes a script record, and
// page_hashes stays empty.
FileStoreTables make_file_store_tables(const EmbeddedFileTable& table) {
    FileStoreTables tables;
    tables.files = table.files;
    tables.script_hashes.reserve(table.script_hashes.size());
    for (std::string_view value : table.script_hashes) {
        tables.script_hashes.push_back({ScriptHashRecord::Kind::script, std::string(value)});
    }
    return tables;
}

FrontendFileStore::FrontendFileStore(FileStoreTables tables) : tables_(std::move(tables)) {}

// The binary search relies on the table being sorted in byte order, the order string_view's
// operator< uses. The result points into the compiled table.
const StoredFile* FrontendFileStore::find(std::string_view key) const {
    auto it = std::lower_bound(tables_.files.begin(), tables_.files.end(), key,
                               [](const StoredFile& f, std::string_view k) { return f.key < k; });
    if (it == tables_.files.end() || it->key != key) return nullptr;
    return &*it;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress_stored(const StoredFile& file) {
    auto fail = [&](std::string_view why) {
        return std::unexpected("cannot decompress " + std::string(file.key) + ": " +
                               std::string(why));
    };
    // With null allocator arguments, Brotli uses its default allocator.
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return fail("out of memory");
    // One slack byte lets a stream that is longer than recorded show up as an error.
    std::vector<std::uint8_t> out(file.size + 1);
    std::size_t available_in = file.content.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(file.content.data());
    std::size_t available_out = out.size();
    std::uint8_t* next_out = out.data();
    // A single call gets all of the input and the whole buffer, so one complete stream has to
    // finish in it.
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // For a recorded size of 10, the buffer holds 11 bytes. A stream that yields all 11 fills the
    // buffer and ends up in the "unexpected size" branch below.
    std::size_t produced = out.size() - available_out;
    switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Input left after the stream's end means the content was not exactly one stream.
            if (available_in != 0) return fail("data after the end of the stream");
            // Catches a stream shorter than the recorded size.
            if (produced != file.size) return fail("unexpected size");
            // Drops the slack byte, which stays unused on success.
            out.resize(produced);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return fail("truncated stream");
        // The output filled up while the stream still had more to give, so it is longer than
        // recorded.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            return fail("unexpected size");
        default:
            return fail(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

std::expected<ServedFile, std::string> FrontendFileStore::serve(std::string_view path) const {
    // Removes one trailing slash, so "/docs/" is looked up as "/docs", and "/" becomes empty.
    if (path.ends_with('/')) path.remove_suffix(1);
    // Decoding comes before the key is formed, so "%2F" becomes a "/" that separates parts.
    std::string decoded = percent_decode_lossy(path);
    // An empty path serves the entry page. Otherwise the first character, the request path's "/",
    // is removed; it is never empty here, as drop_first_char requires.
    std::string requested =
        decoded.empty() ? std::string("index.html") : std::string(drop_first_char(decoded));

    const StoredFile* file = nullptr;
    // The first candidate found wins. For "/docs" the order is "docs", "docs.html",
    // "docs/index.html", then "index.html".
    for (const std::string& candidate :
         {requested, requested + ".html", requested + "/index.html", std::string("index.html")}) {
        file = find(form_store_key(candidate));
        if (file) break;
    }
    // Reached only when not even "/index.html" exists.
    if (!file) return std::unexpected("no front-end file answers " + std::string(path));

    auto bytes = decompress_stored(*file);
    if (!bytes) return std::unexpected(bytes.error());
    ServedFile served;
    // Non-HTML bytes are moved out untouched.
    if (ends_with_html(file->key)) {
        std::string text = ardel::to_valid_utf8(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        served.bytes.assign(text.begin(), text.end());
    } else {
        served.bytes = std::move(*bytes);
    }
    // The type comes from the requested path and the served bytes, not from the key found. For
    // "/docs" served from "docs/index.html", the bytes decide first, and the extension fallback on
    // "docs" gives "application/octet-stream".
    served.content_type = content_type_for(
        requested,
        std::string_view(reinterpret_cast<const char*>(served.bytes.data()), served.bytes.size()));
    return served;
}

}  // namespace ardel::desktop
