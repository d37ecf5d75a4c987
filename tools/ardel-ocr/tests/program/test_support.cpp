// Temporary folders, files and child processes for the program's tests.
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX's list of NAME=value strings, ended by a null pointer, read by current_environment.
extern char** environ;

namespace ardel::ocr::testing {

// mkdtemp replaces the XXXXXX in place with a unique name and creates the folder. Failure throws,
// so no test runs without its folder.
TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ardel-ocr-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
// left behind.
TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Binary mode writes the bytes unchanged, and truncation replaces older content. A failed open or
// write leaves the stream failed, and that throws.
void write_file(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Binary mode returns the exact bytes the child wrote.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

// This overload passes this process's own environment to the child.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
    return run_process(program, args, current_environment());
}

// The environment is taken by value because posix_spawn needs mutable char* pointers into its
// strings.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          std::vector<std::string> environment) {
    // The capture folder and both output files are removed when this function returns, after they
    // have been read.
    TempFolder capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from /dev/null so it cannot wait for input; its stdout and stderr go to
    // fresh files with mode 0600.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // argv[0] is the program path. argv and envp point into argv_storage and environment, which
    // must stay alive until posix_spawn returns.
    std::vector<std::string> argv_storage;
    argv_storage.push_back(program.string());
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so program must name the file itself.
    const int spawned =
        ::posix_spawn(&pid, argv_storage[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    // The actions are destroyed whether or not the spawn succeeded.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure throws.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + program.string());
    }
    ProcessResult result;
    result.pid = static_cast<int>(pid);
    // A child ended by a signal reports -1 instead of an exit status.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::filesystem::path copy_program(const std::filesystem::path& program,
                                   const std::filesystem::path& folder) {
    const auto copy = folder / program.filename();
    // An older copy in the folder is replaced.
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    // owner_all replaces the copy's permissions with read, write and execute for the owner only.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    return copy;
}

}  // namespace ardel::ocr::testing
