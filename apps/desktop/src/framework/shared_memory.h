// Sealed shared-memory files (memfd) that carry large call arguments and binary replies
// between the program and the web process without copying them through WebKit's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardel::framework {

// An open file descriptor, closed when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A memory mapping, unmapped when it goes.
class Mapping {
  public:
    Mapping() = default;
    Mapping(void* address, std::size_t length) : address_(address), length_(length) {}
    Mapping(Mapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    Mapping& operator=(Mapping&& other) noexcept;
    ~Mapping();
    void* address() const { return address_; }
    std::size_t length() const { return length_; }

  private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

// The seals that make a shared file's contents and size fixed for good: no writes, no
// growing or shrinking, no change of the seals themselves.
inline constexpr unsigned kFixedSeals = 0x0001 | 0x0002 | 0x0004 | 0x0008;  // F_SEAL_*

// A new, empty shared-memory file that can be sealed. `name` shows in /proc for debugging.
std::expected<UniqueFd, std::string> create_shared_file(const char* name);

// Gives the shared file `fd` its pages for `size` bytes in one call, without changing its size,
// so that the writes that follow find them ready: far cheaper than one page per write. A hint;
// a refusal changes nothing but the speed.
void reserve_shared_file(int fd, std::size_t size);

// Appends all of `bytes` to the shared file `fd`, retrying interrupted and short writes.
// False when a write fails; errno then says why.
bool append_to_shared_file(int fd, std::span<const std::uint8_t> bytes);

// Seals `fd` with kFixedSeals. Fails while a writable shared mapping of it exists.
std::expected<void, std::string> seal_shared_file(int fd);

// A sealed shared-memory file holding `bytes`. The bytes are written by the kernel, so this
// process maps none of the file's pages.
std::expected<UniqueFd, std::string> sealed_file_with(std::span<const std::uint8_t> bytes);

// Bytes held in a sealed shared-memory file: a large binary answer that the kernel filled and
// that goes to the page as it is, never copied through this process's own memory. Copies share
// the one file.
struct SharedBytes {
    std::shared_ptr<const UniqueFd> file;
    std::size_t size = 0;
};

// Seals `file` (a shared file made by create_shared_file) and takes its size.
std::expected<SharedBytes, std::string> shared_bytes_of(UniqueFd file);

// The read-only view of a sealed shared file that another process sent: its bytes cannot
// change or disappear while the view lives. `padded` bytes past the end are readable (zero),
// for readers that look a little past the end of their input.
class SealedView {
  public:
    SealedView() = default;
    SealedView(Mapping mapping, std::size_t size) : mapping_(std::move(mapping)), size_(size) {}
    std::string_view text() const {
        return {static_cast<const char*>(mapping_.address()), size_};
    }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(mapping_.address()), size_};
    }
    std::size_t size() const { return size_; }
    // How many bytes past the end may be read.
    std::size_t padding() const { return mapping_.length() - size_; }

  private:
    Mapping mapping_;
    std::size_t size_ = 0;
};

// Maps `fd` read only, after checking that it carries every seal of kFixedSeals and holds at
// most `cap` bytes; at least `padding` zero bytes follow the end. The descriptor may be closed
// afterwards. Fails with a message for a descriptor that is not a sealed shared file.
std::expected<SealedView, std::string> map_sealed_file(int fd, std::size_t cap,
                                                       std::size_t padding);

// Lays out the pages of `size` bytes of fresh memory at `data` in one call, huge pages where
// the system allows them, where the following writes would otherwise fault them in one small
// page at a time. A hint, for blocks of a megabyte or more; a refusal changes nothing but the
// speed.
void lay_out_pages(void* data, std::size_t size);

// The contents of the sealed shared file `fd` (checked as map_sealed_file checks it), read by
// the kernel into a string whose capacity leaves `padding` more bytes readable after its end.
std::expected<std::string, std::string> read_sealed_file(int fd, std::size_t cap,
                                                         std::size_t padding);

// The bytes of `shared` in this process's memory, for the paths that cannot hand the file on.
std::expected<std::vector<std::uint8_t>, std::string> copy_shared_bytes(const SharedBytes& shared);

}  // namespace ardel::framework
