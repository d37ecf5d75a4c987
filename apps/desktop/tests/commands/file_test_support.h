// Helpers of the file command tests: a temporary folder, file contents, base64 text and digests
// made independently of the commands under test.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::desktop::filetest {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when the object goes, even
// when a test has left it read-only.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The full path of `name` inside the folder, as text.
    std::string at(std::string_view name) const;

  private:
    std::filesystem::path path_;
};

// Makes `folder` the working folder for the guard's lifetime.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::filesystem::path& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::filesystem::path previous_;
};

// `size` bytes that differ with `seed` and have no short period, so that a misplaced or
// repeated piece changes the content.
Bytes pattern(std::size_t size, std::uint32_t seed);

// read_pdf_file's answer as bytes in memory, after checking that the shared file it answers
// with is sealed and holds exactly the size the answer states.
std::expected<Bytes, std::string> read_drawing(const std::string& path);

// The standard base64 text of `bytes`, with padding and no line breaks.
std::string base64_of(std::span<const std::uint8_t> bytes);

// The base64 text of `size` zero bytes, made without holding the bytes. The cap cases need
// texts of 280 MB: the memory is asked for in huge pages, whose first touch costs far less than
// that of small pages on a virtual machine.
class Base64OfZeros {
  public:
    explicit Base64OfZeros(std::uint64_t size);
    ~Base64OfZeros();
    Base64OfZeros(const Base64OfZeros&) = delete;
    Base64OfZeros& operator=(const Base64OfZeros&) = delete;
    std::string_view text() const { return {data_, size_}; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

void write_file(const std::string& path, std::span<const std::uint8_t> bytes);
void write_file(const std::string& path, std::string_view text);
Bytes read_file(const std::string& path);

// A file of `size` zero bytes that takes no disk space (ftruncate of an empty file).
void make_sparse_file(const std::string& path, std::uint64_t size);

// SHA-256 of `bytes` in one call of OpenSSL, as lower-case hexadecimal.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// SHA-256 of `size` zero bytes, fed from a small buffer.
std::string sha256_hex_of_zeros(std::uint64_t size);
// SHA-256 of the file at `path`, read with the C library in pieces of 1 MiB.
std::string sha256_hex_of_file(const std::string& path);

// What the folder holds, by name relative to it: "file <sha256>", "folder", or "link <target>",
// so that two states compare equal only when no file was created, removed or changed.
std::map<std::string, std::string> folder_state(const std::filesystem::path& folder);

// `text` with each "{key}" replaced by its value.
std::string fill(std::string text, const std::map<std::string, std::string>& values);

}  // namespace ardel::desktop::filetest
