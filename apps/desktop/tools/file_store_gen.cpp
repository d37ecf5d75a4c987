// Build-time generator of the front-end file store: compresses every file of a folder into a
// C++ table (Brotli streams, identical contents stored once, sorted script hash records).
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "context/store_path.h"

namespace fs = std::filesystem;
using ardel::desktop::form_store_key;

namespace {

struct Options {
    fs::path input;
    fs::path output;
    std::string function;
    int quality = 11;
    std::vector<std::string> required_keys;
};

struct Entry {
    std::string key;
    std::size_t content = 0;  // index into the distinct contents
    std::size_t size = 0;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "ardel-file-store-gen: " << message << "\n";
    std::exit(1);
}

const char kUsage[] =
    "usage: ardel-file-store-gen <input-folder> <output.cpp> <function-name> [--quality 0-11] "
    "[--require <key>]...";

Options parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--quality" || arg == "--require") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--require") {
                options.required_keys.push_back(value);
                continue;
            }
            auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options.quality);
            if (ec != std::errc() || end != value.data() + value.size() || options.quality < 0 ||
                options.quality > 11) {
                fail("invalid quality " + value + "\n" + kUsage);
            }
        } else if (arg.starts_with("--")) {
            fail("unknown option " + arg + "\n" + kUsage);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) fail(kUsage);
    options.input = positional[0];
    options.output = positional[1];
    options.function = positional[2];
    return options;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) fail("cannot read " + path.string());
    return std::move(bytes).str();
}

std::string brotli_compress(const std::string& bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t out_size = out.size();
    if (out.empty() ||
        !BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        fail("Brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

// "'sha256-" + base64 (with padding) of the SHA-256 digest + "'".
std::string script_hash_record(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
        fail("SHA-256 failed");
    }
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

// Bytes as the body of a C++ string literal, split over lines of about 100 characters.
// Octal escapes take at most three digits, so a following digit never joins them.
void write_literal(std::ostream& out, std::string_view bytes) {
    static const char kOctal[] = "01234567";
    std::size_t column = 0;
    out << "    \"";
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++column;
        } else {
            out << '\\' << kOctal[c >> 6] << kOctal[(c >> 3) & 7] << kOctal[c & 7];
            column += 4;
        }
    }
    out << "\"";
}

std::string literal(std::string_view text) {
    std::ostringstream out;
    write_literal(out, text);
    std::string s = out.str();
    return s.substr(4);  // without the indentation
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    std::error_code ec;
    if (!fs::is_directory(options.input, ec)) {
        fail("input folder " + options.input.string() + " does not exist");
    }

    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(options.input, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) paths.push_back(it->path());
    }
    if (ec) fail("cannot walk " + options.input.string() + ": " + ec.message());

    std::map<std::string, std::size_t> content_index;  // file bytes -> distinct content
    std::vector<std::string> compressed;
    std::vector<Entry> entries;
    std::vector<std::string> script_hashes;
    std::map<std::string, fs::path> seen_keys;
    for (const fs::path& path : paths) {
        std::string key = form_store_key(path.lexically_relative(options.input).generic_string());
        if (auto [it, inserted] = seen_keys.emplace(key, path); !inserted) {
            fail("files " + it->second.string() + " and " + path.string() + " both form key " +
                 key);
        }
        std::string bytes = read_file(path);
        auto [it, inserted] = content_index.emplace(bytes, compressed.size());
        if (inserted) compressed.push_back(brotli_compress(bytes, options.quality));
        entries.push_back({key, it->second, bytes.size()});
        if (key.ends_with(".js")) script_hashes.push_back(script_hash_record(bytes));
    }
    for (const std::string& key : options.required_keys) {
        if (!seen_keys.contains(key)) {
            fail("no file forms the required key " + key + " in " + options.input.string());
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::sort(script_hashes.begin(), script_hashes.end());

    fs::path temporary = options.output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot write " + temporary.string() + ": " + std::strerror(errno));
        out << "// Generated by ardel-file-store-gen from the files of " << options.input.string()
            << "; do not edit.\n"
            << "#include \"context/embedded_table.h\"\n\n"
            << "namespace ardel::desktop {\nnamespace {\n\n";
        for (std::size_t i = 0; i < compressed.size(); ++i) {
            out << "constexpr char kContent" << i << "[] =\n";
            write_literal(out, compressed[i]);
            out << ";\n\n";
        }
        if (!entries.empty()) {
            out << "constexpr StoredFile kFiles[] = {\n";
            for (const Entry& e : entries) {
                out << "    {" << literal(e.key) << ", {kContent" << e.content
                    << ", sizeof kContent" << e.content << " - 1}, " << e.size << "},\n";
            }
            out << "};\n\n";
        }
        if (!script_hashes.empty()) {
            out << "constexpr std::string_view kScriptHashes[] = {\n";
            for (const std::string& h : script_hashes) out << "    " << literal(h) << ",\n";
            out << "};\n\n";
        }
        out << "constexpr EmbeddedFileTable kTable{" << (entries.empty() ? "{}" : "kFiles") << ", "
            << (script_hashes.empty() ? "{}" : "kScriptHashes") << "};\n\n"
            << "}  // namespace\n\n"
            << "const EmbeddedFileTable& " << options.function << "() { return kTable; }\n\n"
            << "}  // namespace ardel::desktop\n";
        out.close();
        if (!out) fail("cannot write " + temporary.string());
    }
    fs::rename(temporary, options.output, ec);
    if (ec) fail("cannot move " + temporary.string() + " to " + options.output.string());

    std::size_t stored = 0;
    for (const std::string& c : compressed) stored += c.size();
    std::cout << "ardel-file-store-gen: " << entries.size() << " files, " << compressed.size()
              << " distinct contents, " << stored << " bytes stored\n";
    return 0;
}
