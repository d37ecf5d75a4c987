// The text-recognition request: work folder, tile files, the sidecar run and its report.
#include "commands/ocr_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <utility>

#include "ardel/base64.h"
#include "ardel/os_error.h"
#include "ardel/utf8.h"

// The process environment, handed unchanged to the sidecar by run_ocr_engine.
extern char** environ;

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;

// The leading bytes that each decoded tile must start with; ocr_images refuses a tile that is
// shorter than these eight bytes or differs in any of them.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};
// The not-JSON message quotes this many characters of standard error.
constexpr std::size_t kErrorExcerpt = 400;

// A file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // Moving hands the descriptor over and leaves the source at -1, so only one Fd ever closes a
    // given descriptor.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Any descriptor this object already held is closed before it takes over the other's.
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Gives up ownership without closing; write_file uses this to close the file itself and check
    // the result of the close.
    int release() { return std::exchange(fd_, -1); }
    // Any negative value reads as no descriptor; drain's loop relies on this to tell an ended pipe
    // from an open one.
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        // The field becomes -1 before close runs, so a second reset or the destructor never closes
        // the same number twice.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
};

// Both ends of one pipe: run_ocr_engine hands the write end to the child and reads from the read
// end.
struct Pipe {
    Fd read;
    Fd write;
};

// A pipe whose two ends close on exec, so that no other child started meanwhile, from any
// thread, holds on to a write end and keeps the reader waiting.
std::expected<Pipe, std::string> open_pipe() {
    int ends[2];
    // pipe2 sets close-on-exec as the pipe is created, with no gap; the child still receives its
    // copies, because the dup2 spawn actions make new descriptors without that flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_os_error_text());
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// Owns one posix_spawn file-action list and destroys it with the object; copying is deleted so
// that the list is destroyed exactly once.
class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Owns the spawn attributes that run_ocr_engine uses to set the child's signal mask and default
// dispositions.
class SpawnAttributes {
  public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// Reads both pipes as data arrives until each has ended.
std::expected<void, std::string> drain(Fd& out, Fd& err, EngineOutput& output) {
    // Each round reads at most one 64 KiB chunk per ready pipe, so a large output takes several
    // rounds of poll.
    char buffer[65536];
    // Ends only when both Fds are reset at end of file; an error return leaves the pipes for the
    // caller to close.
    while (out || err) {
        // Rebuilt each round so that an ended pipe appears as -1; poll ignores that entry and
        // reports no events for it.
        pollfd watched[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        // A timeout of -1 waits with no limit; a wait cut short by a signal just polls again.
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error_text());
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up with no data left still sets revents; the read below then returns 0 and
            // ends that pipe.
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            Fd& fd = i == 0 ? out : err;
            std::string& into = i == 0 ? output.out : output.err;
            ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                // End of file: every writer has closed its end, so this pipe is done and poll
                // skips it from the next round on.
                fd.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                // EINTR and EAGAIN leave the pipe open for the next round; any other read error
                // ends the whole drain.
                return std::unexpected(last_os_error_text());
            }
        }
    }
    return {};
}

// Returns the raw wait status and leaves its decoding to the caller.
std::expected<int, std::string> wait_for(pid_t pid) {
    int status = 0;
    // A wait interrupted by a signal is retried, so only a real failure of waitpid is reported.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_os_error_text());
    }
    return status;
}

// Writes `bytes` to a new or emptied file at `path`.
std::expected<void, std::string> write_file(const fs::path& path,
                                            const std::vector<std::uint8_t>& bytes) {
    Fd file;
    do {
        // Mode 0600 applies only when the file is new, which makes it readable and writable by its
        // owner alone; O_TRUNC empties a file that already exists.
        file = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    } while (!file && errno == EINTR);
    if (!file) return std::unexpected(last_os_error_text());
    std::size_t done = 0;
    // write may accept fewer bytes than it was given, so the loop moves forward by the count it
    // took; an empty vector writes nothing and only creates the file.
    while (done < bytes.size()) {
        ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error_text());
        }
        done += static_cast<std::size_t>(wrote);
    }
    // A write that the system could not finish may surface only at the close.
    if (::close(file.release()) != 0 && errno != EINTR)
        return std::unexpected(last_os_error_text());
    return {};
}

// A request's work folder, removed with everything in it when the request is done with it.
class Workspace {
  public:
    // The folder goes in the system's temporary folder, named from this process id and the current
    // clock.
    static std::expected<Workspace, std::string> create() {
        std::error_code error;
        fs::path temp = fs::temp_directory_path(error);
        if (error) return std::unexpected(os_error_text(error.value()));
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
        // A clock set before the epoch would give a negative count, which is clamped to 0 before
        // the unsigned cast; for example pid 12 at 345 ns gives ardel-ocr-12-345.
        fs::path folder = temp / ocr_workspace_name(
                                     static_cast<std::uint64_t>(::getpid()),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(
                                         nanoseconds.count(), 0)));
        // Creates any missing parent folders as well; passing an error code makes a failure come
        // back as a value instead of throwing.
        fs::create_directories(folder, error);
        if (error) return std::unexpected(os_error_text(error.value()));
        return Workspace(std::move(folder));
    }
    // The moved-from workspace keeps an empty path, which remove treats as nothing to delete, so
    // only the last owner removes the folder.
    Workspace(Workspace&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
    Workspace& operator=(Workspace&&) = delete;
    ~Workspace() { remove(); }

    const fs::path& folder() const { return folder_; }

    // Removes the folder now; a failure is of no interest to the request.
    void remove() {
        // Clearing the path after removal makes a second call do nothing, such as the destructor's
        // call after ocr_images has already called remove.
        if (folder_.empty()) return;
        std::error_code ignored;
        // Deletes the folder and every tile in it; errors go into the ignored code instead of
        // throwing.
        fs::remove_all(folder_, ignored);
        folder_.clear();
    }

  private:
    explicit Workspace(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

// The text with White_Space characters taken off both ends; `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's UTF-8 macros count in 32-bit offsets.
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        // U8_NEXT decodes the code point at `next` and moves past it; `begin` moves only past
        // white space, so it stops before the first other character.
        U8_NEXT(bytes, next, length, c);
        if (!u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Walks back from the end but never past `begin`, so text that is all white space gives an
    // empty view.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // U8_PREV steps `previous` back over one whole code point of up to four bytes.
        U8_PREV(bytes, 0, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    // For example "  {}\n" gives begin 2 and end 4, which is "{}".
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// The first `count` characters (Unicode scalar values) of valid UTF-8 `text`.
std::string_view first_characters(std::string_view text, std::size_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    // U8_FWD_1 skips one code point of one to four bytes, so `at` always lands on a character
    // boundary; for example count 2 over "äb c" stops at byte 3, giving "äb", and text with fewer
    // characters than `count` comes back whole.
    for (std::size_t taken = 0; taken < count && at < length; ++taken) U8_FWD_1(bytes, at, length);
    return text.substr(0, static_cast<std::size_t>(at));
}

// The JSON reader's description of a fault, without its internal error id.
std::string parse_fault(const nlohmann::json::parse_error& error) {
    std::string_view what = error.what();
    // nlohmann's messages begin with a bracketed id, as in "[json.exception.parse_error.101] parse
    // error ..."; everything up to and including "] " is dropped, and a message of any other shape
    // is kept whole.
    if (what.starts_with('[')) {
        auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

}  // namespace

std::string ocr_workspace_name(std::uint64_t pid, std::uint64_t nanoseconds) {
    // Both numbers are plain decimal with no padding.
    return "ardel-ocr-" + std::to_string(pid) + "-" + std::to_string(nanoseconds);
}

std::string tile_file_name(std::size_t index) {
    std::string number = std::to_string(index);
    // Pads to at least three digits: 7 gives tile-007.png and 1234 gives tile-1234.png; tile_index
    // reads either form back.
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    return "tile-" + number + ".png";
}

std::vector<std::string> ocr_engine_arguments(std::span<const fs::path, 4> models,
                                              std::uint32_t min_text,
                                              std::span<const fs::path> tiles) {
    // Each option and its value go in as separate arguments, with the four paths in kOcrModelFiles
    // order.
    std::vector<std::string> arguments = {
        "--alphabet", models[0].string(), "--rec-model", models[1].string(),
        "--detect-model", models[2].string(), "--dict", models[3].string(),
        "--min-text", std::to_string(min_text)};
    // Tile paths come last, one argument each, in the order given; with no tiles the list ends at
    // the minimum text.
    for (const fs::path& tile : tiles) arguments.push_back(tile.string());
    return arguments;
}

std::expected<EngineOutput, std::string> run_ocr_engine(const fs::path& program,
                                                        std::span<const std::string> arguments) {
    // argv[0] is the program path itself; posix_spawn below runs that path as given, without
    // searching PATH.
    std::vector<std::string> texts = {program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // An embedded NUL would cut the C string short and quietly change an argument, so such input
    // fails before anything starts.
    for (const std::string& text : texts)
        if (text.find('\0') != std::string::npos)
            return std::unexpected(std::string("an argument contains a NUL character"));
    std::vector<char*> argv;
    // The pointers point into `texts`, which lives until this function returns; posix_spawn takes
    // non-const char*, so data() is called on non-const strings.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    auto out = open_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = open_pipe();
    if (!err) return std::unexpected(err.error());

    SpawnActions actions;
    SpawnAttributes attributes;
    // The child's standard input opens on the null device, so it reads end of file instead of
    // sharing this process's input.
    if (int failed = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                        O_RDONLY, 0);
        failed != 0)
        return std::unexpected(os_error_text(failed));
    // The dup2 actions copy the pipes' write ends onto the child's standard output and standard
    // error; the originals close at exec because of O_CLOEXEC.
    if (int failed = ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(),
                                                        STDOUT_FILENO);
        failed != 0)
        return std::unexpected(os_error_text(failed));
    if (int failed = ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(),
                                                        STDERR_FILENO);
        failed != 0)
        return std::unexpected(os_error_text(failed));
    // The child starts with no blocked signals and with the usual dispositions of those this
    // process may ignore or catch (a broken pipe, a hang-up), whichever thread starts it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // These settings take effect only because their flags are set on the attributes below.
    for (int signal : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1,
                       SIGUSR2})
        sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int failed = ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    // The parent closes its write ends at once, whether or not the spawn worked; if this process
    // kept a writer open, the read ends would never reach end of file.
    out->write.reset();
    err->write.reset();
    // posix_spawn returns the error number rather than setting errno.
    if (failed != 0) return std::unexpected(os_error_text(failed));

    EngineOutput output;
    auto read = drain(out->read, err->read, output);
    // Closing the pipes ends a child that is still writing; it is waited for in every case.
    out->read.reset();
    err->read.reset();
    // The child is reaped even when reading failed, so no zombie process is left behind; a read
    // error takes priority over a wait error in the result.
    auto status = wait_for(pid);
    if (!read) return std::unexpected(read.error());
    if (!status) return std::unexpected(status.error());
    output.status = *status;
    return output;
}

std::uint64_t report_schema_version(const nlohmann::json& report) {
    // A non-object, a missing member, or a negative, fractional or non-numeric version (for
    // example 1.0) all give 0, which read_ocr_report refuses like any version other than 1.
    if (!report.is_object()) return 0;
    auto version = report.find("version");
    if (version == report.end() || !version->is_number_unsigned()) return 0;
    return version->get<std::uint64_t>();
}

std::optional<std::uint64_t> tile_index(std::string_view image) {
    // Both kinds of separator count, so C:\w\tile-007.png and /w/tile-007.png both give the name
    // tile-007.png.
    std::size_t separator = image.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? image : image.substr(separator + 1);
    constexpr std::string_view kStart = "tile-", kEnd = ".png";
    // The length check comes first, so a name shorter than "tile-.png" can never produce a
    // negative digit count below.
    if (name.size() < kStart.size() + kEnd.size() || !name.starts_with(kStart) ||
        !name.ends_with(kEnd))
        return std::nullopt;
    std::string_view digits = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
    // One plus sign is accepted and dropped, because std::from_chars does not accept a leading
    // "+".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Refuses a second sign, spaces or a minus before from_chars sees them; leading zeros stay, so
    // 007 reads as 7.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Once every character is a digit, the only failure left is a value above 2^64-1, which is out
    // of range.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

void index_tiles(nlohmann::json& report, std::string_view key) {
    if (!report.is_object()) return;
    auto list = report.find(std::string(key));
    if (list == report.end() || !list->is_array()) return;
    // Skips entries that are not objects, or whose image is missing or not a string; an image that
    // does not name a tile leaves its entry unchanged.
    for (nlohmann::json& entry : *list) {
        if (!entry.is_object()) continue;
        auto image = entry.find("image");
        if (image == entry.end() || !image->is_string()) continue;
        // Writes through the reference, so the report itself gains the member; for example an
        // image of .../tile-003.png gets index 3.
        if (auto index = tile_index(image->get_ref<const std::string&>())) entry["index"] = *index;
    }
}

std::expected<nlohmann::json, std::string> read_ocr_report(std::string_view out,
                                                           std::string_view err) {
    // Passed through to_valid_utf8 first, because trim_white_space and first_characters need valid
    // UTF-8 input.
    const std::string out_text = to_valid_utf8(out);
    nlohmann::json report;
    try {
        // The trimmed text must be exactly one JSON value; empty output and text after the value
        // both throw parse_error.
        report = nlohmann::json::parse(trim_white_space(out_text));
    } catch (const nlohmann::json::parse_error& error) {
        // Standard error is converted only on this failure path; at most kErrorExcerpt characters
        // of it follow the parser's message.
        const std::string err_text = to_valid_utf8(err);
        return std::unexpected("the OCR engine returned text that is not valid JSON (" +
                               parse_fault(error) + "). " +
                               std::string(first_characters(err_text, kErrorExcerpt)));
    }
    // Any version other than 1, including the 0 that stands for no readable version, is refused
    // before any entries are indexed.
    if (std::uint64_t version = report_schema_version(report); version != 1)
        return std::unexpected("the OCR engine speaks schema version " + std::to_string(version) +
                               ", but this app expects 1. Update the app.");
    // Each of the three lists is indexed when present; a key that is missing or not an array is
    // passed over.
    for (std::string_view key : {"images", "skipped", "errors"}) index_tiles(report, key);
    return report;
}

std::expected<nlohmann::json, std::string> ocr_images(const OcrFolders& folders,
                                                      std::span<const std::string> images,
                                                      std::optional<std::uint32_t> min_text) {
    if (images.empty()) return std::unexpected(std::string("OCR was asked to read no images."));
    // Too many tiles fail before anything is looked up or written.
    if (images.size() > kMaxOcrTiles)
        return std::unexpected("OCR was asked to read " + std::to_string(images.size()) +
                               " images at once; the limit is 64 tiles.");
    // The sidecar and all four model files are located before the work folder is made, so a
    // missing file leaves nothing on disk.
    auto engine = locate_ocr_engine(folders);
    if (!engine) return std::unexpected(engine.error());
    std::array<fs::path, kOcrModelFiles.size()> models;
    for (std::size_t i = 0; i < models.size(); ++i) {
        auto found = locate_model_file(folders, kOcrModelFiles[i]);
        if (!found) return std::unexpected(found.error());
        models[i] = std::move(*found);
    }

    // From here on, every return destroys the workspace, which removes the folder along with any
    // tiles already written.
    auto workspace = Workspace::create();
    if (!workspace) return std::unexpected("could not create the OCR workspace: " + workspace.error());
    std::vector<fs::path> tiles;
    tiles.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string number = std::to_string(i);
        // One tile decoded at a time: its bytes go as soon as they are written.
        auto bytes = decode_base64(images[i]);
        if (!bytes) return std::unexpected("tile " + number + " is not valid base64: " + bytes.error());
        // Only the leading signature is checked; the rest of the image is left for the sidecar to
        // judge.
        if (bytes->size() < kPngSignature.size() ||
            !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes->begin()))
            return std::unexpected("tile " + number + " is not a PNG image.");
        // Tiles are named by their position in the request, so the index added to the report
        // matches the position of the image that was sent.
        fs::path tile = workspace->folder() / tile_file_name(i);
        if (auto written = write_file(tile, *bytes); !written)
            return std::unexpected("could not write tile " + number + ": " + written.error());
        tiles.push_back(std::move(tile));
    }

    // A min_text given as 0 is passed on as 0; only an absent value becomes 1.
    const auto arguments = ocr_engine_arguments(models, min_text.value_or(1), tiles);
    auto output = run_ocr_engine(*engine, arguments);
    // The folder is removed as soon as the sidecar has exited, before its report is parsed; the
    // destructor's later call then does nothing.
    workspace->remove();
    if (!output) return std::unexpected("could not run the OCR engine: " + output.error());
    // A nonzero exit status does not fail the request on its own; only the printed output decides
    // the result.
    return read_ocr_report(output->out, output->err);
}

}  // namespace ardel::desktop
