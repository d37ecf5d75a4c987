// The program folder and the resource folder of the running program.
#include "framework/paths.h"

#include <system_error>

namespace ardel::framework {

std::optional<std::filesystem::path> program_folder() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return std::nullopt;
    return program.parent_path();
}

std::filesystem::path resource_folder_for(const std::filesystem::path& program_folder) {
    std::filesystem::path folder = program_folder;
    // "/opt/ardel/bin/" names the same folder as "/opt/ardel/bin".
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
        folder = folder.parent_path();
    if (folder.filename() == "bin") return folder.parent_path() / "share" / "ardel";
    return program_folder;
}

std::optional<std::filesystem::path> resource_folder() {
    auto folder = program_folder();
    if (!folder) return std::nullopt;
    return resource_folder_for(*folder);
}

}  // namespace ardel::framework
