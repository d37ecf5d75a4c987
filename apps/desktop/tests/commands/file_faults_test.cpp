// Failures injected through the file system seam: interrupted and short calls are retried, and
// every failing step of a save gives its message, removes the side file and leaves the target's
// old bytes; read errors reach the page as read errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "commands/file_commands.h"
#include "commands/file_system.h"
#include "file_test_support.h"

namespace ardel::desktop {
namespace {

using filetest::base64_of;
using filetest::Bytes;
using filetest::fill;
using filetest::folder_state;
using filetest::pattern;
using filetest::read_file;
using filetest::sha256_hex;
using filetest::TempFolder;
using filetest::write_file;

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("(no error)") : result.error();
}

// Passes every call to the system and remembers the descriptor of the file a save creates (its
// side file), so that a fault can be aimed at it. `injected` counts the faults injected: a case
// that succeeds without any has not tested what it says.
class Rigged : public FileSystem {
  public:
    int open(const char* path, int flags, mode_t mode) override {
        int fd = FileSystem::open(path, flags, mode);
        if (fd >= 0 && (flags & O_CREAT)) side_fd_ = fd;
        return fd;
    }
    // The number of a closed side file is free for the next open (the folder's, say).
    int close(int fd) override {
        int result = FileSystem::close(fd);
        if (fd == side_fd_) side_fd_ = -1;
        return result;
    }
    int injected = 0;

  protected:
    bool is_side(int fd) const { return fd == side_fd_; }
    int fail(int error) {
        ++injected;
        errno = error;
        return -1;
    }

  private:
    int side_fd_ = -1;
};

bool is_side_path(std::string_view path) {
    return path.ends_with(".ardel-tmp") || path.ends_with(".part");
}

// Writes move at most 4093 bytes, and every other call is interrupted before it moves any.
class ShortAndInterruptedWrites : public Rigged {
    ssize_t write(int fd, const void* buffer, std::size_t count) override {
        if (!is_side(fd)) return FileSystem::write(fd, buffer, count);
        if (++calls_ % 2 == 1) return fail(EINTR);
        if (count > 4093) ++injected;
        return FileSystem::write(fd, buffer, std::min<std::size_t>(count, 4093));
    }
    int calls_ = 0;
};

// The first attempt of each open and fsync is interrupted.
class InterruptedOpenAndFsync : public Rigged {
    int open(const char* path, int flags, mode_t mode) override {
        if (!open_interrupted_) {
            open_interrupted_ = true;
            return fail(EINTR);
        }
        return Rigged::open(path, flags, mode);
    }
    int fsync(int fd) override {
        if (!fsync_interrupted_) {
            fsync_interrupted_ = true;
            return fail(EINTR);
        }
        return FileSystem::fsync(fd);
    }
    bool open_interrupted_ = false;
    bool fsync_interrupted_ = false;
};

class FailingSideOpen : public Rigged {
  public:
    explicit FailingSideOpen(int error) : error_(error) {}
    int open(const char* path, int flags, mode_t mode) override {
        if (flags & O_CREAT) return fail(error_);
        return Rigged::open(path, flags, mode);
    }

  private:
    int error_;
};

// Writes of 4 KiB, and the write after the first `good` bytes fails.
class FailingWrite : public Rigged {
  public:
    FailingWrite(int error, std::size_t good) : error_(error), good_(good) {}
    ssize_t write(int fd, const void* buffer, std::size_t count) override {
        if (!is_side(fd)) return FileSystem::write(fd, buffer, count);
        if (written_ >= good_) return fail(error_);
        ssize_t put = FileSystem::write(fd, buffer, std::min<std::size_t>(count, 4096));
        if (put > 0) written_ += static_cast<std::size_t>(put);
        return put;
    }

  private:
    int error_;
    std::size_t good_;
    std::size_t written_ = 0;
};

// The system takes nothing and reports no error.
class ZeroWrite : public Rigged {
    ssize_t write(int fd, const void* buffer, std::size_t count) override {
        if (!is_side(fd)) return FileSystem::write(fd, buffer, count);
        ++injected;
        return 0;
    }
};

class FailingSideFsync : public Rigged {
  public:
    explicit FailingSideFsync(int error) : error_(error) {}
    int fsync(int fd) override { return is_side(fd) ? fail(error_) : FileSystem::fsync(fd); }

  private:
    int error_;
};

// The flush of the folder after the move fails: the save has happened all the same.
class FailingFolderFsync : public Rigged {
    int fsync(int fd) override { return is_side(fd) ? FileSystem::fsync(fd) : fail(EIO); }
};

// Closes the side file, then reports a write that was lost (as NFS can).
class FailingSideClose : public Rigged {
  public:
    explicit FailingSideClose(int error) : error_(error) {}
    int close(int fd) override {
        const bool side = is_side(fd);
        int result = Rigged::close(fd);
        return side && result == 0 ? fail(error_) : result;
    }

  private:
    int error_;
};

class FailingFchmod : public Rigged {
    int fchmod(int, mode_t) override { return fail(EPERM); }
};

class FailingSideStat : public Rigged {
  public:
    explicit FailingSideStat(int error) : error_(error) {}
    int stat(const char* path, struct stat* info) override {
        return is_side_path(path) ? fail(error_) : FileSystem::stat(path, info);
    }

  private:
    int error_;
};

// Reports the side file `delta` bytes longer than it is.
class WrongSideSize : public Rigged {
  public:
    explicit WrongSideSize(off_t delta) : delta_(delta) {}
    int stat(const char* path, struct stat* info) override {
        int result = FileSystem::stat(path, info);
        if (result == 0 && is_side_path(path)) {
            info->st_size += delta_;
            ++injected;
        }
        return result;
    }

  private:
    off_t delta_;
};

class FailingRename : public Rigged {
  public:
    explicit FailingRename(int error) : error_(error) {}
    int rename(const char*, const char*) override { return fail(error_); }

  private:
    int error_;
};

using MakeRig = std::function<std::unique_ptr<Rigged>()>;

template <class T, class... Args>
MakeRig rig(Args... args) {
    return [=] { return std::make_unique<T>(args...); };
}

struct SaveFaultCase {
    const char* what;
    MakeRig make;
    const char* pdf_error;      // nullptr: both saves succeed with the new bytes
    const char* copy_error;     // "{side}" is the copy's side path
    bool drawing_only = false;  // a step that only save_pdf_file takes
};

constexpr std::size_t kNewSize = 20000;

const SaveFaultCase kSaveFaultCases[] = {
    {"short and interrupted writes", rig<ShortAndInterruptedWrites>(), nullptr, nullptr},
    {"interrupted open and fsync", rig<InterruptedOpenAndFsync>(), nullptr, nullptr},
    {"permission bits refused", rig<FailingFchmod>(), nullptr, nullptr, true},
    {"flush of the folder fails", rig<FailingFolderFsync>(), nullptr, nullptr},
    {"side file cannot be created", rig<FailingSideOpen>(EACCES),
     "cannot write beside the drawing: Permission denied (os error 13)",
     "cannot write the copy ({side}): Permission denied (os error 13)"},
    {"disk full part-way", rig<FailingWrite>(ENOSPC, std::size_t{8192}),
     "cannot write beside the drawing: No space left on device (os error 28)",
     "cannot write the copy ({side}): No space left on device (os error 28)"},
    {"write that takes nothing", rig<ZeroWrite>(),
     "cannot write beside the drawing: failed to write whole buffer",
     "cannot write the copy ({side}): failed to write whole buffer"},
    {"flush to disk fails", rig<FailingSideFsync>(EIO),
     "cannot write beside the drawing: Input/output error (os error 5)",
     "cannot write the copy ({side}): Input/output error (os error 5)"},
    {"close reports a lost write", rig<FailingSideClose>(EIO),
     "cannot write beside the drawing: Input/output error (os error 5)",
     "cannot write the copy ({side}): Input/output error (os error 5)"},
    {"side file cannot be measured", rig<FailingSideStat>(EACCES),
     "the copy written beside the drawing cannot be read: Permission denied (os error 13)",
     "cannot measure the copy: Permission denied (os error 13)"},
    {"side file measures short", rig<WrongSideSize>(off_t{-1}),
     "the copy written beside the drawing is 19999 bytes, not 20000",
     "the copy was written truncated (19999 of 20000 bytes)"},
    {"side file measures long", rig<WrongSideSize>(off_t{1}),
     "the copy written beside the drawing is 20001 bytes, not 20000",
     "the copy was written truncated (20001 of 20000 bytes)"},
    {"move refused", rig<FailingRename>(EXDEV),
     "cannot replace the drawing: Invalid cross-device link (os error 18)",
     "cannot finish writing the copy: Invalid cross-device link (os error 18)"},
};

TEST(FileFaults, EachFailingStepOfASaveLeavesTheOldBytes) {
    using Save =
        std::expected<std::uint64_t, std::string> (*)(const std::string&, std::string_view);
    const Bytes old_bytes = pattern(5000, 1);
    const Bytes new_bytes = pattern(kNewSize, 2);
    const std::string text = base64_of(new_bytes);
    for (const SaveFaultCase& c : kSaveFaultCases) {
        const struct {
            const char* name;
            const char* target;
            Save save;
            const char* error;
        } commands[] = {{"save_pdf_file", "drawing.pdf", save_pdf_file, c.pdf_error},
                        {"save_bytes_file", "takeoff.csv", save_bytes_file, c.copy_error}};
        for (const auto& command : commands) {
            if (c.drawing_only && command.save != save_pdf_file) continue;
            SCOPED_TRACE(std::string(c.what) + ", " + command.name);
            TempFolder folder;
            const std::string path = folder.at(command.target);
            write_file(path, old_bytes);
            std::unique_ptr<Rigged> rigged = c.make();
            std::expected<std::uint64_t, std::string> saved;
            {
                ScopedFileSystem seam(*rigged);
                saved = command.save(path, text);
            }
            EXPECT_GT(rigged->injected, 0);
            const Bytes& expected = command.error ? old_bytes : new_bytes;
            if (command.error)
                EXPECT_EQ(error_of(saved), fill(command.error, {{"side", copy_side_path(path)}}));
            else
                EXPECT_EQ(saved.value_or(0), kNewSize) << error_of(saved);
            EXPECT_TRUE(read_file(path) == expected);
            // The side file is gone: the target is all the folder holds.
            EXPECT_EQ(folder_state(folder.path()),
                      (std::map<std::string, std::string>{
                          {command.target, "file " + sha256_hex(expected)}}));
        }
    }
}

// Reads, by read or by the kernel's copy, move at most 4 KiB, and the third one fails.
class FailingRead : public Rigged {
  public:
    explicit FailingRead(int error) : error_(error) {}
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        if (++calls_ == 3) return fail(error_);
        return FileSystem::read(fd, buffer, std::min<std::size_t>(count, 4096));
    }
    ssize_t sendfile(int out_fd, int in_fd, std::size_t count) override {
        if (++calls_ == 3) return fail(error_);
        return FileSystem::sendfile(out_fd, in_fd, std::min<std::size_t>(count, 4096));
    }

  private:
    int error_;
    int calls_ = 0;
};

// Reads, by read or by the kernel's copy, move at most 1000 bytes, and every other call is
// interrupted.
class ShortAndInterruptedReads : public Rigged {
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        if (++calls_ % 2 == 1) return fail(EINTR);
        return FileSystem::read(fd, buffer, std::min<std::size_t>(count, 1000));
    }
    ssize_t sendfile(int out_fd, int in_fd, std::size_t count) override {
        if (++calls_ % 2 == 1) return fail(EINTR);
        return FileSystem::sendfile(out_fd, in_fd, std::min<std::size_t>(count, 1000));
    }
    int calls_ = 0;
};

// A file the kernel cannot copy from after its first 5000 bytes (as some special file
// systems refuse): the rest is read through a buffer.
class NoKernelCopy : public Rigged {
    ssize_t sendfile(int out_fd, int in_fd, std::size_t count) override {
        if (moved_ >= 5000) return fail(EINVAL);
        ssize_t n = FileSystem::sendfile(out_fd, in_fd, std::min<std::size_t>(count, 5000));
        if (n > 0) moved_ += static_cast<std::size_t>(n);
        return n;
    }
    std::size_t moved_ = 0;
};

class FailingOpen : public Rigged {
  public:
    explicit FailingOpen(int error) : error_(error) {}
    int open(const char*, int, mode_t) override { return fail(error_); }

  private:
    int error_;
};

class FailingStat : public Rigged {
  public:
    explicit FailingStat(int error) : error_(error) {}
    int stat(const char*, struct stat*) override { return fail(error_); }

  private:
    int error_;
};

// Reports the file at `size` bytes, as if it changed size between the stat and the reads.
class StatSize : public Rigged {
  public:
    explicit StatSize(off_t size) : size_(size) {}
    int stat(const char* path, struct stat* info) override {
        int result = FileSystem::stat(path, info);
        if (result == 0) {
            info->st_size = size_;
            ++injected;
        }
        return result;
    }

  private:
    off_t size_;
};

struct ReadFaultCase {
    const char* what;
    MakeRig make;
    const char* error;  // nullptr: both commands answer the whole file
    bool read_only = false;  // the fault is in the kernel's copy, which only the read uses
};

constexpr std::size_t kDrawingSize = 3 * 8192 + 100;

const ReadFaultCase kReadFaultCases[] = {
    {"read error mid-file", rig<FailingRead>(EIO),
     "cannot read file: Input/output error (os error 5)"},
    {"open fails", rig<FailingOpen>(EMFILE), "cannot read file: Too many open files (os error 24)"},
    {"stat fails", rig<FailingStat>(EACCES), "cannot stat file: Permission denied (os error 13)"},
    {"short and interrupted reads", rig<ShortAndInterruptedReads>(), nullptr},
    {"no kernel copy after the first bytes", rig<NoKernelCopy>(), nullptr, true},
    {"grew after the stat", rig<StatSize>(off_t{kDrawingSize - 1000}), nullptr},
    {"was empty at the stat", rig<StatSize>(off_t{0}), nullptr},
    {"shrank after the stat", rig<StatSize>(off_t{kDrawingSize + 5000}), nullptr},
};

TEST(FileFaults, ReadAndHashOfAFileThatFailsOrChanges) {
    TempFolder folder;
    const std::string path = folder.at("drawing.pdf");
    const Bytes content = pattern(kDrawingSize, 3);
    write_file(path, content);
    for (const ReadFaultCase& c : kReadFaultCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Rigged> for_read = c.make();
        std::unique_ptr<Rigged> for_hash = c.make();
        std::expected<Bytes, std::string> read;
        std::expected<FileDigest, std::string> digest;
        {
            ScopedFileSystem seam(*for_read);
            read = filetest::read_drawing(path);
        }
        {
            ScopedFileSystem seam(*for_hash);
            digest = hash_pdf_file(path);
        }
        EXPECT_GT(for_read->injected, 0);
        if (!c.read_only) {
            EXPECT_GT(for_hash->injected, 0);
        }
        if (c.error) {
            EXPECT_EQ(error_of(read), c.error);
            EXPECT_EQ(error_of(digest), c.error);
            continue;
        }
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_TRUE(*read == content) << "read " << read->size() << " bytes";
        ASSERT_TRUE(digest.has_value()) << digest.error();
        EXPECT_EQ(digest->sha256, sha256_hex(content));
        EXPECT_EQ(digest->size, kDrawingSize);
    }
}

// Counts every call that reaches the seam.
class CountingFileSystem : public FileSystem {
  public:
    int calls = 0;
    int open(const char* p, int f, mode_t m) override { return ++calls, FileSystem::open(p, f, m); }
    ssize_t read(int fd, void* b, std::size_t n) override {
        return ++calls, FileSystem::read(fd, b, n);
    }
    ssize_t write(int fd, const void* b, std::size_t n) override {
        return ++calls, FileSystem::write(fd, b, n);
    }
    int fsync(int fd) override { return ++calls, FileSystem::fsync(fd); }
    int fchmod(int fd, mode_t m) override { return ++calls, FileSystem::fchmod(fd, m); }
    int close(int fd) override { return ++calls, FileSystem::close(fd); }
    int stat(const char* p, struct stat* s) override { return ++calls, FileSystem::stat(p, s); }
    int rename(const char* f, const char* t) override { return ++calls, FileSystem::rename(f, t); }
    int unlink(const char* p) override { return ++calls, FileSystem::unlink(p); }
};

// A leftover side file that is a hard link to the drawing: a save that fails while writing
// must not have written into the drawing through it.
TEST(FileFaults, HardLinkAtTheSidePathIsNotWrittenThrough) {
    TempFolder folder;
    const std::string drawing = folder.at("linked.pdf");
    const Bytes old_content = pattern(5000, 1);
    write_file(drawing, old_content);
    ASSERT_EQ(::link(drawing.c_str(), drawing_side_path(drawing).c_str()), 0);
    FailingWrite full(ENOSPC, std::size_t{1024});
    ScopedFileSystem seam(full);
    EXPECT_EQ(error_of(save_pdf_file(drawing, base64_of(pattern(kNewSize, 2)))),
              "cannot write beside the drawing: No space left on device (os error 28)");
    EXPECT_EQ(full.injected, 1);
    EXPECT_TRUE(read_file(drawing) == old_content);
    EXPECT_FALSE(std::filesystem::exists(drawing_side_path(drawing)));
}

// A request refused for its path or its content is refused before any file is touched.
TEST(FileFaults, RefusedRequestsTouchNoFile) {
    TempFolder folder;
    const std::string drawing = folder.at("drawing.pdf");
    const std::string backup = folder.at("drawing.pdf.bak");
    write_file(drawing, pattern(5000, 1));
    write_file(backup, pattern(5000, 1));
    const std::string good = base64_of(pattern(2048, 2));
    const filetest::Base64OfZeros over_cap_text(kFileCap + 1);
    const std::string_view over_cap = over_cap_text.text();
    const struct {
        const char* what;
        std::function<bool()> fails;
    } cases[] = {
        {"read of a non-drawing", [&] { return !read_pdf_file(backup); }},
        {"hash of a non-drawing", [&] { return !hash_pdf_file(backup); }},
        {"save over a non-drawing", [&] { return !save_pdf_file(backup, good); }},
        {"drawing that does not decode", [&] { return !save_pdf_file(drawing, "QUJD\nREVG"); }},
        {"drawing under the floor",
         [&] { return !save_pdf_file(drawing, base64_of(pattern(1023, 2))); }},
        {"drawing over the cap", [&] { return !save_pdf_file(drawing, over_cap); }},
        {"copy that does not decode", [&] { return !save_bytes_file(backup, "QUJD=EVG"); }},
        {"empty copy", [&] { return !save_bytes_file(backup, ""); }},
        {"copy over the cap", [&] { return !save_bytes_file(backup, over_cap); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingFileSystem counting;
        ScopedFileSystem seam(counting);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(counting.calls, 0);
    }
}

}  // namespace
}  // namespace ardel::desktop
