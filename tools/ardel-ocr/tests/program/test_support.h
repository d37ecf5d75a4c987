// Helpers for the program's tests: temporary folders, small files, running the built binary.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::ocr::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

std::string read_file(const std::filesystem::path& path);

struct ProcessResult {
    int pid = 0;
    int exit_code = -1;  // -1 when the process did not end normally
    std::string out;
    std::string err;
};

// This process's environment as NAME=value entries.
std::vector<std::string> current_environment();

// Runs `program` with `args` and `environment` (NAME=value entries; by default this
// process's), standard input from /dev/null, and collects its output.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args);
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          std::vector<std::string> environment);

// Copies the program file into `folder` (keeping it executable) and returns the copy's path.
std::filesystem::path copy_program(const std::filesystem::path& program,
                                   const std::filesystem::path& folder);

}  // namespace ardel::ocr::testing
