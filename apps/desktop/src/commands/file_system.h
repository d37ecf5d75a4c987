// The system calls of the file commands, behind one seam: the real calls by default, and a
// stand-in that tests install to inject failures (short writes, EINTR, a full disk, a refused
// move) or that a fuzzer installs so that random arguments never reach the real disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace ardel::desktop {

// Each call behaves as the POSIX call of the same name: a result of -1 leaves the cause in
// errno. The default members make the real calls, so a stand-in overrides only what it
// changes.
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, std::size_t count);
    virtual ssize_t write(int fd, const void* buffer, std::size_t count);
    // sendfile(2) from `in_fd`'s own offset: the kernel moves up to `count` bytes.
    virtual ssize_t sendfile(int out_fd, int in_fd, std::size_t count);
    virtual int fsync(int fd);
    virtual int fchmod(int fd, mode_t mode);
    virtual int close(int fd);
    virtual int stat(const char* path, struct stat* info);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
};

// The file system the file commands use now.
FileSystem& file_system();

// Makes `replacement` the file system of the file commands for the guard's lifetime. Meant for
// tests and fuzzing: the commands run on the main thread, and so must the guard.
class ScopedFileSystem {
  public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

  private:
    FileSystem* previous_;
};

}  // namespace ardel::desktop
