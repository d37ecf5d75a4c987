// The real system calls behind the file commands' seam.
#include "commands/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace ardel::desktop {
namespace {

// g_current starts at g_real, so file_system() always has a FileSystem to return until a guard
// swaps the pointer.
FileSystem g_real;
FileSystem* g_current = &g_real;

}  // namespace

int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSystem::read(int fd, void* buffer, std::size_t count) {
    return ::read(fd, buffer, count);
}
ssize_t FileSystem::write(int fd, const void* buffer, std::size_t count) {
    return ::write(fd, buffer, count);
}
// A null offset makes the kernel read from and advance in_fd's own offset, so repeated calls walk
// through the file until one returns 0.
ssize_t FileSystem::sendfile(int out_fd, int in_fd, std::size_t count) {
    return ::sendfile(out_fd, in_fd, nullptr, count);
}
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::stat(const char* path, struct stat* info) { return ::stat(path, info); }
int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::unlink(const char* path) { return ::unlink(path); }

FileSystem& file_system() { return *g_current; }

// Each guard remembers the pointer it replaced and restores it in its destructor, so nested guards
// must end in the reverse order of their creation.
ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(g_current) {
    g_current = &replacement;
}

ScopedFileSystem::~ScopedFileSystem() { g_current = previous_; }

}  // namespace ardel::desktop
