// Helpers of the file command tests.
#include "file_test_support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base64_reference.h"
#include "commands/file_commands.h"

namespace ardel::desktop::filetest {
namespace fs = std::filesystem;

// mkdtemp fills the six X in place through pattern.data(), so the created name is read back from
// the same string. An unset or empty TMPDIR falls back to /tmp, and a failure throws with errno
// before path_ is set.
TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ardel-files-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Every filesystem step below takes this error code, so failures are ignored instead of thrown
    // from the destructor, and a step that fails leaves the later ones to try.
    std::error_code ignored;
    // A test may have taken the write bit away to make a save fail; give it back first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A folder gets its owner bits back when the iterator reaches its entry, which is before
        // the iterator descends into it, so a folder left without read or execute bits can still
        // be entered. Symlinks are skipped so the change cannot reach a folder outside the
        // temporary one.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The root is not one of the iterated entries, so its own bits are restored separately;
    // remove_all needs write permission on each folder to unlink what it holds.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// Joins with a plain "/" instead of path's operator/, so a `name` starting with "/" still lands
// inside the folder: at("x") on /tmp/ardel-files-Q gives "/tmp/ardel-files-Q/x".
std::string TempFolder::at(std::string_view name) const {
    return path_.string() + "/" + std::string(name);
}

// previous_ is taken in the initializer list, before the change. If current_path(folder) throws,
// the object never exists and the working folder stays as it was.
WorkingFolder::WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    // The error-code overload keeps the destructor from throwing when the old folder has gone.
    fs::current_path(previous_, ignored);
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    // xorshift64*: fast, and no period anywhere near the sizes used here.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (std::uint64_t{seed} << 1 | 1);
    std::size_t i = 0;
    // Each round yields one 64-bit word spread over up to eight bytes, low byte first. For size 10
    // the second word gives only bytes 8 and 9, and its upper six bytes are dropped; size 0
    // returns an empty vector.
    while (i < size) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        std::uint64_t word = state * 0x2545F4914F6CDD1Dull;
        for (int k = 0; k < 8 && i < size; ++k, ++i)
            bytes[i] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return bytes;
}

std::string base64_of(std::span<const std::uint8_t> bytes) {
    return ardel::testing::encode_base64_reference(bytes);
}

// Four characters stand for each started group of three bytes: size 4 gives (4 + 2) / 3 * 4 = 8
// characters, "AAAAAA==".
Base64OfZeros::Base64OfZeros(std::uint64_t size) : size_((size + 2) / 3 * 4) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    // The mapping is rounded up to a whole number of 2 MiB huge pages, so 3 MiB of text maps 4
    // MiB, and munmap later uses the same rounded length. A size of 0 asks mmap for zero bytes,
    // which it refuses, so the constructor throws.
    mapped_ = (size_ + kHuge - 1) / kHuge * kHuge;
    void* memory =
        ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    ::madvise(memory, mapped_, MADV_HUGEPAGE);  // advice only
    data_ = static_cast<char*>(memory);
    // Three zero bytes are "AAAA"; one left over is "AA==", two are "AAA=".
    std::memset(data_, 'A', size_);
    if (size % 3 == 1) std::memcpy(data_ + size_ - 2, "==", 2);
    if (size % 3 == 2) data_[size_ - 1] = '=';
}

Base64OfZeros::~Base64OfZeros() { ::munmap(data_, mapped_); }

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open or a failed write leaves the stream in a failed state, which flush reports, so
    // this one check covers both.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, std::string_view text) {
    write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // The size is taken from the file system before reading; if the file shrinks in between, read
    // comes up short and throws. An empty file gives a zero-length read, which succeeds.
    Bytes bytes(static_cast<std::size_t>(fs::file_size(path)));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void make_sparse_file(const std::string& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    int result = ::ftruncate(fd, static_cast<off_t>(size));
    // errno is copied before close, which may overwrite it, so the thrown error names the
    // ftruncate failure.
    int error = errno;
    ::close(fd);
    if (result != 0) throw std::system_error(error, std::generic_category(), "ftruncate " + path);
}

namespace {

// Two lower-case hex digits per byte; pair holds the two digits and the terminating NUL. A 32-byte
// SHA-256 digest becomes 64 characters.
std::string hex(const unsigned char* digest, unsigned size) {
    std::string text;
    char pair[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    return hex(digest, size);
}

std::string sha256_hex_of_zeros(std::uint64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    const std::vector<unsigned char> zeros(1 << 20, 0);
    // The same 1 MiB of zeros is fed again and again: 2.5 MiB goes in as 1 MiB, 1 MiB and 0.5 MiB.
    // Size 0 feeds nothing and yields the digest of empty input.
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        EVP_DigestUpdate(context.get(), zeros.data(), piece);
        left -= piece;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digest_size);
    return hex(digest, digest_size);
}

std::string sha256_hex_of_file(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                            &std::fclose);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<unsigned char> piece(1 << 20);
    for (;;) {
        // fread returns 0 both at end of file and on error; ferror afterwards tells the two apart,
        // so a read error throws instead of returning the digest of a prefix.
        std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), piece.data(), got);
    }
    if (std::ferror(file.get())) throw std::runtime_error("cannot read " + path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return hex(digest, size);
}

std::map<std::string, std::string> folder_state(const fs::path& folder) {
    std::map<std::string, std::string> state;
    // The root itself is not listed, and names are relative to it, so folder/a/b.txt becomes
    // "a/b.txt". The map keeps names sorted, so two states compare entry by entry whatever the
    // iteration order; errors throw.
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(folder).string();
        // The symlink test comes first because is_directory follows links. The iterator does not
        // follow directory links under its default options, so a link records its target, not its
        // contents.
        if (it->is_symlink())
            state[name] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            state[name] = "folder";
        else
            state[name] = "file " + sha256_hex_of_file(it->path().string());
    }
    return state;
}

// Keys are handled one after another in map order. After each replacement the search resumes past
// the inserted value, so a value holding its own mark is not expanded again: "{a}-{a}" with a =
// "x" gives "x-x".
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        const std::string mark = "{" + key + "}";
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

// The real size and the seals are checked on the descriptor the answer holds, and the bytes are
// copied only after both checks pass. Every failure comes back as text instead of an exception.
std::expected<Bytes, std::string> read_drawing(const std::string& path) {
    auto shared = read_pdf_file(path);
    if (!shared) return std::unexpected(shared.error());
    const int fd = shared->file->get();
    struct stat info {};
    // A failed fstat and a size different from shared->size give the same error.
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != shared->size)
        return std::unexpected(std::string("the answer's file does not hold its stated size"));
    // Every bit of kFixedSeals must be set; further seals are allowed.
    if ((static_cast<unsigned>(::fcntl(fd, F_GET_SEALS)) & framework::kFixedSeals) !=
        framework::kFixedSeals)
        return std::unexpected(std::string("the answer's file is not sealed"));
    auto bytes = framework::copy_shared_bytes(*shared);
    if (!bytes) return std::unexpected(bytes.error());
    return bytes;
}

}  // namespace ardel::desktop::filetest
