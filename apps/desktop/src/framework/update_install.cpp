// Locating the install and starting its installer.
#include "framework/update_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "ardel/os_error.h"

// The program's environment, which posix_spawn passes unchanged to the installer.
extern char** environ;

namespace ardel::framework {

namespace fs = std::filesystem;

std::expected<InstallLayout, std::string> find_install_layout(std::string_view program) {
    const std::string not_installed =
        "this copy of Ardel was not installed from a package, so updates cannot be installed "
        "here: " + std::string(program);
    // For ROOT/versions/REL/bin/ardel, such as /opt/ardel/versions/2.1.0/bin/ardel, the three
    // parents are bin, the release and versions, and root becomes /opt/ardel; any other shape is
    // refused.
    fs::path path(program);
    fs::path bin = path.parent_path();
    fs::path release = bin.parent_path();
    fs::path versions = release.parent_path();
    if (bin.filename() != "bin" || versions.filename() != "versions") return std::unexpected(not_installed);
    fs::path root = versions.parent_path();
    std::error_code error;
    // The error_code overload makes a missing or unreadable link report false instead of throwing,
    // and that counts as not installed.
    if (!fs::is_symlink(root / "current", error)) return std::unexpected(not_installed);
    fs::path installer = bin / "ardel-install";
    if (access(installer.c_str(), X_OK) != 0)
        return std::unexpected("the installer " + installer.string() +
                               " cannot be run: " + last_os_error_text());
    return InstallLayout{root.string(), installer.string()};
}

std::expected<void, std::string> hand_over_to_installer(const InstallLayout& layout,
                                                        std::span<const std::uint8_t> package,
                                                        int pid) {
    // The file sits under versions so it shares the releases' file system; mkstemp rewrites the
    // six X's in place through the string's buffer and creates the file exclusively.
    std::string path = layout.root + "/versions/.download.XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        return std::unexpected("the update cannot be stored beside the program: " +
                               last_os_error_text());
    std::size_t written = 0;
    // Writes until every byte is out, because write may take only part; interrupted calls retry,
    // and a zero-byte write counts as failure so the loop cannot spin.
    while (written < package.size()) {
        ssize_t n = write(fd, package.data() + written, package.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reason is taken before close and unlink run, because their own failures could
            // replace it.
            std::string why = last_os_error_text();
            close(fd);
            unlink(path.c_str());
            return std::unexpected("the update cannot be stored beside the program: " + why);
        }
        written += static_cast<std::size_t>(n);
    }
    // The bytes are forced to disk before the installer reads the file.
    if (fsync(fd) != 0 || close(fd) != 0) {
        std::string why = last_os_error_text();
        unlink(path.c_str());
        return std::unexpected("the update cannot be stored beside the program: " + why);
    }

    // The installer's output comes back through one pipe: "installed" once the new release
    // is current, or its reason for failing.
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the stdout and stderr copies
    // made below.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::string why = last_os_error_text();
        unlink(path.c_str());
        return std::unexpected("the installer could not be started: " + why);
    }
    std::string pid_text = std::to_string(pid);
    std::vector<std::string> args = {layout.installer, path, layout.root, "--wait", pid_text,
                                     "--start", "--consume"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive until posix_spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The installer reads nothing: its input is /dev/null, and both of its output streams go to
    // the pipe's write end.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the installer outlives this process and is not ended with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // posix_spawn returns its error number rather than setting errno, so the reason comes from
    // os_error_text(failed).
    int failed = posix_spawn(&child, layout.installer.c_str(), &actions, &attributes,
                             argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end whether or not the spawn worked; without this, the reads
    // below would never see end of file after the installer exits.
    close(pipe_fds[1]);
    if (failed != 0) {
        close(pipe_fds[0]);
        unlink(path.c_str());
        return std::unexpected("the installer could not be started: " + os_error_text(failed));
    }
    std::string output;
    char buffer[4096];
    // The whole accumulated output is searched each time because the marker may arrive split
    // across reads; reading stops at the marker, at end of file or on an error.
    while (output.find("installed\n") == std::string::npos) {
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    // On success the installer keeps running and keeps the package file, so there is no wait and
    // no unlink here.
    if (output.find("installed\n") != std::string::npos) return {};
    int status = 0;
    // Reaps the installer, which has closed its output, for its status, and retries when a signal
    // interrupts.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    unlink(path.c_str());
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    // Trailing newlines and spaces are trimmed first; when there is no output at all, the wait
    // status is reported instead.
    return std::unexpected("the installer failed: " +
                           (output.empty() ? "exit status " + std::to_string(status) : output));
    return {};
}

}  // namespace ardel::framework
