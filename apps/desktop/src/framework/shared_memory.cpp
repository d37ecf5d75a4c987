// Sealed shared-memory files: creation, sealing, writing by the kernel and checked mapping.
#include "framework/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ardel/os_error.h"

namespace ardel::framework {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        if (address_) ::munmap(address_, length_);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

Mapping::~Mapping() {
    if (address_) ::munmap(address_, length_);
}

std::expected<UniqueFd, std::string> create_shared_file(const char* name) {
    int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return std::unexpected("cannot create shared memory: " + last_os_error_text());
    return UniqueFd(fd);
}

void reserve_shared_file(int fd, std::size_t size) {
    if (size > 0) ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

bool append_to_shared_file(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Linux moves at most about 2 GiB per call; stay well below.
        ssize_t put = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

std::expected<void, std::string> seal_shared_file(int fd) {
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        return std::unexpected("cannot seal shared memory: " + last_os_error_text());
    return {};
}

std::expected<UniqueFd, std::string> sealed_file_with(std::span<const std::uint8_t> bytes) {
    auto file = create_shared_file("ardel-reply");
    if (!file) return file;
    reserve_shared_file(file->get(), bytes.size());
    if (!append_to_shared_file(file->get(), bytes))
        return std::unexpected("cannot fill shared memory: " + last_os_error_text());
    if (auto sealed = seal_shared_file(file->get()); !sealed) return std::unexpected(sealed.error());
    return file;
}

std::expected<SharedBytes, std::string> shared_bytes_of(UniqueFd file) {
    if (auto sealed = seal_shared_file(file.get()); !sealed) return std::unexpected(sealed.error());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || info.st_size < 0)
        return std::unexpected("cannot measure shared memory: " + last_os_error_text());
    return SharedBytes{std::make_shared<const UniqueFd>(std::move(file)),
                       static_cast<std::size_t>(info.st_size)};
}

std::expected<std::vector<std::uint8_t>, std::string> copy_shared_bytes(const SharedBytes& shared) {
    if (!shared.file || !*shared.file) return std::unexpected(std::string("the bytes are gone"));
    auto view = map_sealed_file(shared.file->get(), shared.size, 0);
    if (!view) return std::unexpected(view.error());
    return std::vector<std::uint8_t>(view->bytes().begin(), view->bytes().end());
}

namespace {

// The size of the sealed shared file `fd`, at most `cap`.
std::expected<std::size_t, std::string> sealed_size(int fd, std::size_t cap) {
    int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (static_cast<unsigned>(seals) & kFixedSeals) != kFixedSeals)
        return std::unexpected(std::string("the shared memory is not sealed"));
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected("cannot measure the shared memory: " + last_os_error_text());
    auto size = static_cast<std::size_t>(info.st_size);
    if (info.st_size < 0 || size > cap)
        return std::unexpected("the shared memory holds " + std::to_string(info.st_size) +
                               " bytes, more than the " + std::to_string(cap) + " allowed");
    return size;
}

}  // namespace

void lay_out_pages(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (size < (std::size_t{1} << 20)) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end <= begin) return;
#ifdef MADV_HUGEPAGE
    // Huge pages where the system gives them: one page and one mapping per 2 MiB instead of
    // per 4 KiB, which matters most on virtual machines, where every first touch of a page in
    // each address space is paid for again.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

std::expected<std::string, std::string> read_sealed_file(int fd, std::size_t cap,
                                                         std::size_t padding) {
    auto size = sealed_size(fd, cap);
    if (!size) return std::unexpected(size.error());
    std::string text;
    text.reserve(*size + padding);
    int error = 0;
    // The size handed to the operation may be the capacity (libstdc++ 12), so it is not used.
    text.resize_and_overwrite(*size, [&](char* data, std::size_t) {
        lay_out_pages(data, *size);
        std::size_t filled = 0;
        while (filled < *size) {
            ssize_t got = ::pread(fd, data + filled, *size - filled, static_cast<off_t>(filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                error = got < 0 ? errno : EIO;
                return filled;
            }
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    });
    if (error != 0) {
        errno = error;
        return std::unexpected("cannot read the shared memory: " + last_os_error_text());
    }
    return text;
}

std::expected<SealedView, std::string> map_sealed_file(int fd, std::size_t cap,
                                                       std::size_t padding) {
    auto sized = sealed_size(fd, cap);
    if (!sized) return std::unexpected(sized.error());
    const std::size_t size = *sized;
    // One reservation of zero pages for the whole view; the file's pages are laid over its
    // start, so the padding after the end is readable whatever the size.
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t file_span = (size + page - 1) / page * page;
    const std::size_t length = std::max<std::size_t>(file_span + padding, page);
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return std::unexpected("cannot map the shared memory: " + last_os_error_text());
    Mapping mapping(base, length);
    if (size > 0) {
        // Populated at once: the pages exist already, and mapping them in one go is far
        // cheaper than one fault per page.
        void* laid = ::mmap(base, size, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0);
        if (laid == MAP_FAILED)
            return std::unexpected("cannot map the shared memory: " + last_os_error_text());
    }
    return SealedView(std::move(mapping), size);
}

}  // namespace ardel::framework
