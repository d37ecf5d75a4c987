// Saves of a 100 MiB drawing killed by SIGKILL at random moments of the save: whatever the
// moment, the drawing on disk is exactly the old bytes or exactly the new ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "commands/file_commands.h"
#include "file_test_support.h"

extern char** environ;

namespace ardel::desktop {
namespace {

using filetest::base64_of;
using filetest::Bytes;
using filetest::pattern;
using filetest::sha256_hex;
using filetest::sha256_hex_of_file;
using filetest::TempFolder;
using filetest::write_file;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDrawingSize = 100 * 1024 * 1024;
constexpr int kKills = 60;
// Past kKills, kills go on until some have landed on each side of the move, up to this many.
constexpr int kMostKills = 200;

// The probe program, running one save_pdf_file.
class Probe {
  public:
    // Starts the probe and returns once it has said that the save starts.
    Probe(const std::string& drawing, const std::string& text_file) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string program = ARDEL_SAVE_PROBE;
        char* argv[] = {program.data(), const_cast<char*>(drawing.c_str()),
                        const_cast<char*>(text_file.c_str()), nullptr};
        int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
        std::string line;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        if (line != "saving") {
            kill();
            wait();
            ::close(out_);
            throw std::runtime_error("the probe said \"" + line + "\" instead of \"saving\"");
        }
        started_ = Clock::now();
    }
    ~Probe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    void kill() { ::kill(pid_, SIGKILL); }

    // Waits for the probe to end; answers its wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    Clock::time_point started() const { return started_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    Clock::time_point started_;
};

TEST(SaveKill, DrawingIsAlwaysTheOldOrTheNewBytes) {
    TempFolder folder;
    const std::string drawing = folder.at("drawing.pdf");
    const Bytes a = pattern(kDrawingSize, 1);
    const Bytes b = pattern(kDrawingSize, 2);
    const std::string text_files[2] = {folder.at("a.b64"), folder.at("b.b64")};
    write_file(text_files[0], base64_of(a));
    write_file(text_files[1], base64_of(b));
    const std::string digests[2] = {sha256_hex(a), sha256_hex(b)};
    write_file(drawing, a);
    int current = 0;  // which content the drawing holds

    // Whole saves, unkilled, give the duration the kills are spread over: the median of three,
    // as the flush to disk sometimes takes much longer than usual.
    std::vector<Clock::duration> durations;
    for (int i = 0; i < 3; ++i) {
        Probe probe(drawing, text_files[1 - current]);
        int status = probe.wait();
        durations.push_back(Clock::now() - probe.started());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        current = 1 - current;
        ASSERT_EQ(sha256_hex_of_file(drawing), digests[current]);
    }
    std::sort(durations.begin(), durations.end());
    const Clock::duration duration = durations[1];

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // A quarter past the measured end, so that some kills come after the move.
    const auto spread = std::chrono::duration_cast<std::chrono::microseconds>(duration) * 5 / 4;
    std::uniform_int_distribution<std::int64_t> delay(0, spread.count());
    int landed_old = 0;
    int landed_new = 0;
    int kills = 0;
    for (; kills < kMostKills && (kills < kKills || landed_old == 0 || landed_new == 0); ++kills) {
        const int fresh = 1 - current;
        Probe probe(drawing, text_files[fresh]);
        std::this_thread::sleep_until(probe.started() + std::chrono::microseconds(delay(random)));
        probe.kill();
        int status = probe.wait();
        // Either killed, or finished (successfully) before the signal came.
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "status " << status << " at kill " << kills;
        const std::string on_disk = sha256_hex_of_file(drawing);
        if (on_disk == digests[fresh]) {
            ++landed_new;
            current = fresh;
        } else {
            ASSERT_EQ(on_disk, digests[current]) << "kill " << kills << " (seed " << seed
                                                 << ") left neither the old nor the new bytes";
            ++landed_old;
        }
    }
    std::cout << "save of " << kDrawingSize << " bytes takes "
              << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() << " ms; "
              << kills << " kills (seed " << seed << "): drawing old after " << landed_old
              << ", new after " << landed_new << "\n";
    RecordProperty("kills_landed_old", landed_old);
    RecordProperty("kills_landed_new", landed_new);
    // Kills all on one side would mean they missed the save they were meant to interrupt.
    EXPECT_GT(landed_old, 0);
    EXPECT_GT(landed_new, 0);

    // The side file a kill left behind is taken over by the next save.
    Probe last(drawing, text_files[1 - current]);
    int status = last.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(sha256_hex_of_file(drawing), digests[1 - current]);
    EXPECT_FALSE(std::filesystem::exists(drawing_side_path(drawing)));
}

}  // namespace
}  // namespace ardel::desktop
