// Fuzz target: random call bodies to the shell's command dispatcher, with a fake framework and
// an in-memory file system, so that no input reaches the real disk. Checks that every handled
// call is answered exactly once (dialog calls once their dialog closes), that an unhandled call
// keeps its reply channel, and that every answer is a value or a message.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "commands/file_system.h"
#include "fake_app.h"
#include "framework/bridge.h"
#include "main/dispatcher.h"
#include "main/setup_app.h"

namespace {

using namespace ardel;

// Files by path; descriptors are indexes into `open_`. Paths whose text ends in "dir" are
// folders, so that the folder checks run too.
class MemoryFileSystem final : public desktop::FileSystem {
  public:
    std::map<std::string, std::string> files;

    int open(const char* path, int flags, mode_t) override {
        std::string name(path);
        if (name.ends_with("dir")) return (flags & O_DIRECTORY) ? add(name, false) : fail(EISDIR);
        if (flags & O_DIRECTORY) return fail(ENOTDIR);
        auto it = files.find(name);
        if (it == files.end()) {
            if (!(flags & O_CREAT)) return fail(ENOENT);
            files[name];
        }
        if (flags & O_TRUNC) files[name].clear();
        return add(name, true);
    }
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        auto* entry = find(fd);
        if (!entry) return fail(EBADF);
        const std::string& data = files[entry->path];
        std::size_t n = std::min(count, data.size() - std::min(entry->offset, data.size()));
        std::memcpy(buffer, data.data() + entry->offset, n);
        entry->offset += n;
        return static_cast<ssize_t>(n);
    }
    // The kernel's copy out of a file in memory into a real descriptor (the shared file of a
    // read's answer), in short pieces.
    ssize_t sendfile(int out_fd, int in_fd, std::size_t count) override {
        auto* entry = find(in_fd);
        if (!entry) return fail(EBADF);
        const std::string& data = files[entry->path];
        std::size_t n = std::min({count, std::size_t{4096},
                                  data.size() - std::min(entry->offset, data.size())});
        ssize_t put = ::write(out_fd, data.data() + entry->offset, n);
        if (put > 0) entry->offset += static_cast<std::size_t>(put);
        return put;
    }
    ssize_t write(int fd, const void* buffer, std::size_t count) override {
        auto* entry = find(fd);
        if (!entry) return fail(EBADF);
        // Short writes, as a full pipe or a signal would cause.
        std::size_t n = std::min<std::size_t>(count, 4096);
        files[entry->path].append(static_cast<const char*>(buffer), n);
        return static_cast<ssize_t>(n);
    }
    int fsync(int fd) override { return find(fd) ? 0 : fail(EBADF); }
    int fchmod(int fd, mode_t) override { return find(fd) ? 0 : fail(EBADF); }
    int close(int fd) override { return open_.erase(fd) ? 0 : fail(EBADF); }
    int stat(const char* path, struct stat* info) override {
        std::string name(path);
        *info = {};
        if (name.ends_with("dir")) {
            info->st_mode = S_IFDIR | 0755;
            return 0;
        }
        auto it = files.find(name);
        if (it == files.end()) return fail(ENOENT);
        info->st_mode = S_IFREG | 0644;
        info->st_size = static_cast<off_t>(it->second.size());
        return 0;
    }
    int rename(const char* from, const char* to) override {
        auto it = files.find(from);
        if (it == files.end()) return fail(ENOENT);
        if (std::string_view(to).ends_with("dir")) return fail(EISDIR);
        std::string data = std::move(it->second);
        files.erase(it);
        files[to] = std::move(data);
        return 0;
    }
    int unlink(const char* path) override { return files.erase(path) ? 0 : fail(ENOENT); }

  private:
    struct Open {
        std::string path;
        std::size_t offset = 0;
        bool file = true;
    };
    static int fail(int error) {
        errno = error;
        return -1;
    }
    int add(std::string path, bool file) {
        open_[next_] = {std::move(path), 0, file};
        return next_++;
    }
    Open* find(int fd) {
        auto it = open_.find(fd);
        return it == open_.end() || !it->second.file ? nullptr : &it->second;
    }
    std::map<int, Open> open_;
    int next_ = 100;
};

constexpr std::string_view kNames[] = {
    "pick_pdf_file",   "pick_save_path",   "read_pdf_file",      "hash_pdf_file",
    "save_pdf_file",   "save_bytes_file",  "get_launch_files",   "take_deep_link_url",
    "READ_PDF_FILE",   "read_pdf_file ",   "read_pdf",           "",
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "dispatch fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view name = kNames[data[0] % std::size(kNames)];
    std::string_view type = data[1] & 1 ? "application/octet-stream" : "application/json";
    std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

    MemoryFileSystem memory;
    memory.files["drawing.pdf"] = std::string(2048, 'd');
    memory.files["A.PDF"] = "";
    desktop::ScopedFileSystem scoped(memory);

    desktop::testing::FakeApp app;
    app.arguments = {"ardel", "a.pdf", "ardel://open?url=x"};
    desktop::setup_app(app);

    auto payload = framework::parse_payload(name, type, body);
    if (!payload) return 0;
    std::optional<framework::CommandReply> reply;
    framework::Invocation call{std::string(name), std::move(*payload),
                               std::make_unique<desktop::testing::CapturedReply>(reply)};
    framework::Dispatch outcome = desktop::dispatch_command(app, call);
    if (outcome == framework::Dispatch::not_handled) {
        if (!call.reply || reply) fail("an unhandled call was answered or lost its channel");
        return 0;
    }
    if (call.reply) fail("a handled call kept its reply channel");
    // Close every dialog the call opened, with a path made of the input's first bytes.
    for (auto& dialog : app.dialogs) {
        if (data[1] & 2)
            dialog.done(std::string(body.substr(0, 16)));
        else
            dialog.done(std::nullopt);
    }
    if (!reply) fail("a handled call was not answered");
    if (reply->has_value()) {
        if (const auto* json = std::get_if<nlohmann::json>(&**reply)) (void)framework::to_json_text(*json);
    } else if (reply->error().empty()) {
        fail("a failure without a message");
    }
    return 0;
}
