// File commands: reading and hashing drawings, and the save-beside protocol of both saves.
#include "commands/file_commands.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>

#include "ardel/base64.h"
#include "ardel/os_error.h"
#include "commands/file_system.h"
#include "main/launch_inputs.h"

namespace ardel::desktop {
namespace {

// The system cannot be handed a path with a NUL inside: it would act on the text before the
// NUL, another file than the one the page named.
constexpr std::string_view kNulInPath = "the path contains a NUL character";

// Pieces in which a drawing is hashed.
constexpr std::size_t kHashPiece = 8192;

std::string too_large(std::uint64_t size) {
    return "file too large (" + std::to_string(size / (1024 * 1024)) + " MB, cap 200 MB)";
}

// An open descriptor of the file system seam, closed when it goes.
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&&) = delete;
    ~File() {
        if (fd_ >= 0) file_system().close(fd_);
    }
    int get() const { return fd_; }

    // Closes now and reports the outcome: a write that the system could not finish may
    // surface only here.
    std::expected<void, std::string> close() {
        int fd = std::exchange(fd_, -1);
        if (file_system().close(fd) != 0) return std::unexpected(last_os_error_text());
        return {};
    }

  private:
    int fd_ = -1;
};

// The path as the system takes it: refused when it holds a NUL.
std::expected<const char*, std::string> system_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
    return path.c_str();
}

std::expected<struct stat, std::string> metadata(const std::string& path) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    struct stat info {};
    if (file_system().stat(*name, &info) != 0) return std::unexpected(last_os_error_text());
    return info;
}

// Removes the file at `path`: 0, or why it could not be (ENOENT when nothing was there).
int remove_file(const std::string& path) {
    auto name = system_path(path);
    if (!name) return EINVAL;
    return file_system().unlink(*name) == 0 ? 0 : errno;
}

std::expected<File, std::string> open_file(const std::string& path, int flags, mode_t mode = 0) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    for (;;) {
        int fd = file_system().open(*name, flags | O_CLOEXEC, mode);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return std::unexpected(last_os_error_text());
    }
}

// Linux moves at most about 2 GiB per call; stay well below.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

// One read, retried when a signal interrupted it. 0 is the end of the file.
std::expected<std::size_t, std::string> read_some(const File& file, std::uint8_t* into,
                                                  std::size_t count) {
    for (;;) {
        ssize_t got = file_system().read(file.get(), into, count);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(last_os_error_text());
    }
}

// Copies the rest of `file` into the shared file `into`, in the kernel where the file allows
// it and through a buffer where it does not.
std::expected<void, std::string> copy_to_end(const File& file, int into) {
    for (;;) {
        ssize_t moved = file_system().sendfile(into, file.get(), kMostPerCall);
        if (moved > 0) continue;
        if (moved == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOSYS) break;  // no kernel copy from this file
        return std::unexpected(last_os_error_text());
    }
    std::vector<std::uint8_t> piece(std::size_t{1} << 20);
    for (;;) {
        auto got = read_some(file, piece.data(), piece.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        if (!framework::append_to_shared_file(into, std::span(piece).first(*got)))
            return std::unexpected(last_os_error_text());
    }
}

std::expected<void, std::string> write_all(const File& file, const std::uint8_t* data,
                                           std::size_t size) {
    while (size > 0) {
        ssize_t put = file_system().write(file.get(), data, std::min(size, kMostPerCall));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::unexpected(last_os_error_text());
        if (put == 0) return std::unexpected(std::string("failed to write whole buffer"));
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

// Decoded bytes go to disk in pieces of this size, through one buffer that stays hot: a whole
// drawing's decoded bytes never sit in memory at once.
constexpr std::size_t kWritePiece = 4 * 1024 * 1024;

// Writes the bytes of the checked base64 `text` to the side file and forces it to stable
// storage before it is closed: once it is moved over the target, a power cut must not leave the
// target empty or partial. Whatever is at the side file's path is removed first and the side
// file created new: truncating a leftover in place would write through a symbolic or hard link
// there, into another file or into the drawing itself. `mode`, when given, becomes the side
// file's permissions (the drawing's own, so that a private drawing stays private after the move).
std::expected<void, std::string> write_side_file(const std::string& side, std::string_view text,
                                                 std::optional<mode_t> mode) {
    int cleared = remove_file(side);  // why what stood at the path could not be removed
    if (cleared == ENOENT) cleared = 0;
    auto file = open_file(side, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!file) {
        // "File exists" would hide the cause: a folder there, say ("Is a directory").
        if (cleared && file.error() == os_error_text(EEXIST))
            return std::unexpected(os_error_text(cleared));
        return std::unexpected(file.error());
    }
    // Best effort: a file system without permissions (FAT) still takes the drawing.
    if (mode) file_system().fchmod(file->get(), *mode);
    auto written = decode_base64_in_pieces(text, kWritePiece, [&](std::span<const std::uint8_t> piece) {
        return write_all(*file, piece.data(), piece.size());
    });
    if (!written) return std::unexpected(written.error());
    while (file_system().fsync(file->get()) != 0)
        if (errno != EINTR) return std::unexpected(last_os_error_text());
    return file->close();
}

// Makes a finished move durable by flushing the folder that holds `path`. Best effort: the
// move has happened and the file holds the new bytes whatever this answers, so a failure here
// does not turn the save into a failure.
void flush_folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    auto dir = open_file(folder, O_RDONLY | O_DIRECTORY);
    if (dir) file_system().fsync(dir->get());
}

void remove_side_file(const std::string& side) {
    // Tried once; the step's own message is what the page needs to see.
    remove_file(side);
}

std::expected<void, std::string> rename_over(const std::string& from, const std::string& to) {
    auto name = system_path(to);
    if (!name) return std::unexpected(name.error());
    if (file_system().rename(from.c_str(), *name) != 0)
        return std::unexpected(last_os_error_text());
    return {};
}

// The PDF-path test, the metadata read and the size test of reading and hashing.
std::expected<std::uint64_t, std::string> check_drawing_to_read(const std::string& path) {
    if (!is_pdf_path(path)) return std::unexpected("not a .pdf file: " + path);
    auto info = metadata(path);
    if (!info) return std::unexpected("cannot stat file: " + info.error());
    auto size = static_cast<std::uint64_t>(info->st_size);
    if (size > kFileCap) return std::unexpected(too_large(size));
    return size;
}

std::string hex_of(const unsigned char* digest, unsigned size) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace

std::string drawing_side_path(std::string_view path) { return std::string(path) + ".ardel-tmp"; }

std::string copy_side_path(std::string_view target) {
    std::size_t slash = target.rfind('/');
    std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    bool has_extension = dot != std::string_view::npos && dot != 0;
    return std::string(target) + (has_extension ? ".part" : "..part");
}

std::expected<framework::SharedBytes, std::string> read_pdf_file(const std::string& path) {
    auto size = check_drawing_to_read(path);
    if (!size) return std::unexpected(size.error());
    auto file = open_file(path, O_RDONLY);
    if (!file) return std::unexpected("cannot read file: " + file.error());
    auto shared = framework::create_shared_file("ardel-drawing");
    if (!shared) return std::unexpected("cannot read file: " + shared.error());
    // Pages for the size the metadata gave; the file is read to its end, whatever that is.
    framework::reserve_shared_file(shared->get(), static_cast<std::size_t>(*size));
    if (auto copied = copy_to_end(*file, shared->get()); !copied)
        return std::unexpected("cannot read file: " + copied.error());
    auto bytes = framework::shared_bytes_of(std::move(*shared));
    if (!bytes) return std::unexpected("cannot read file: " + bytes.error());
    return bytes;
}

std::expected<FileDigest, std::string> hash_pdf_file(const std::string& path) {
    if (auto size = check_drawing_to_read(path); !size) return std::unexpected(size.error());
    auto file = open_file(path, O_RDONLY);
    if (!file) return std::unexpected("cannot read file: " + file.error());

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("cannot read file: SHA-256 is not available"));
    std::uint8_t piece[kHashPiece];
    std::uint64_t fed = 0;
    for (;;) {
        auto got = read_some(*file, piece, sizeof piece);
        if (!got) return std::unexpected("cannot read file: " + got.error());
        if (*got == 0) break;
        EVP_DigestUpdate(context.get(), piece, *got);
        fed += *got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digest_size);
    return FileDigest{hex_of(digest, digest_size), fed};
}

std::expected<std::uint64_t, std::string> save_pdf_file(const std::string& path,
                                                        std::string_view data_base64) {
    if (!is_pdf_path(path)) return std::unexpected("not a .pdf file: " + path);
    // The whole text is checked before anything is written; it is decoded again, piece by
    // piece, as the side file is written.
    auto decoded = decoded_base64_size(data_base64);
    if (!decoded)
        return std::unexpected("the drawing could not be decoded for saving: " + decoded.error());
    const std::uint64_t length = *decoded;
    if (length > kFileCap) return std::unexpected(too_large(length));
    if (length < kDrawingFloor)
        return std::unexpected("refusing to write " + std::to_string(length) +
                               " bytes over a drawing");
    auto target = metadata(path);
    if (!target || !S_ISREG(target->st_mode))
        return std::unexpected("the drawing is not there any more: " + path);

    const std::string side = drawing_side_path(path);
    if (auto written = write_side_file(side, data_base64, target->st_mode & 0777); !written) {
        remove_side_file(side);
        return std::unexpected("cannot write beside the drawing: " + written.error());
    }
    auto measured = metadata(side);
    if (!measured) {
        remove_side_file(side);
        return std::unexpected("the copy written beside the drawing cannot be read: " +
                               measured.error());
    }
    if (static_cast<std::uint64_t>(measured->st_size) != length) {
        remove_side_file(side);
        return std::unexpected("the copy written beside the drawing is " +
                               std::to_string(measured->st_size) + " bytes, not " +
                               std::to_string(length));
    }
    if (auto moved = rename_over(side, path); !moved) {
        remove_side_file(side);
        return std::unexpected("cannot replace the drawing: " + moved.error());
    }
    flush_folder_of(path);
    return length;
}

std::expected<std::uint64_t, std::string> save_bytes_file(const std::string& path,
                                                          std::string_view data_base64) {
    auto decoded = decoded_base64_size(data_base64);
    if (!decoded) return std::unexpected("the copy could not be decoded for saving: " + decoded.error());
    const std::uint64_t length = *decoded;
    if (length == 0) return std::unexpected(std::string("refusing to write an empty file"));
    if (length > kFileCap) return std::unexpected(too_large(length));

    const std::string side = copy_side_path(path);
    if (auto written = write_side_file(side, data_base64, std::nullopt); !written) {
        remove_side_file(side);
        return std::unexpected("cannot write the copy (" + side + "): " + written.error());
    }
    auto measured = metadata(side);
    if (!measured) {
        remove_side_file(side);
        return std::unexpected("cannot measure the copy: " + measured.error());
    }
    if (static_cast<std::uint64_t>(measured->st_size) != length) {
        remove_side_file(side);
        return std::unexpected("the copy was written truncated (" +
                               std::to_string(measured->st_size) + " of " +
                               std::to_string(length) + " bytes)");
    }
    if (auto moved = rename_over(side, path); !moved) {
        remove_side_file(side);
        return std::unexpected("cannot finish writing the copy: " + moved.error());
    }
    flush_folder_of(path);
    return length;
}

}  // namespace ardel::desktop
