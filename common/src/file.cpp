// Reading a whole file through one descriptor, retrying interrupted reads.
#include "ardel/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ardel/os_error.h"

namespace ardel {
namespace {

// Owns one descriptor and closes it on destruction, so each return from read_whole_file releases
// it. Copying is deleted so that no two owners close the same number. A negative value from a
// failed open is kept but never closed.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(last_os_error_text());
    std::string content;
    struct stat info {};
    // The size is only a hint for the reservation. Reading goes on until read returns zero, so a
    // file that changes size, or one with no regular size, is still read whole.
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error_text());
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}  // namespace ardel
