// The framework's path service: the running program's folder and the application's resource
// folder.
#pragma once

#include <filesystem>
#include <optional>

namespace ardel::framework {

// The folder that holds the running program file, from the system's record of the program
// (/proc/self/exe); nothing when that path cannot be had or has no parent folder.
std::optional<std::filesystem::path> program_folder();

// The resource folder of a program that runs from `program_folder`: for an installed copy
// (the program in a folder named "bin") the data folder "share/ardel" beside that folder; for
// a program run from anywhere else, such as a build tree, the program folder itself.
std::filesystem::path resource_folder_for(const std::filesystem::path& program_folder);

// The running program's resource folder; nothing when its program folder cannot be had.
std::optional<std::filesystem::path> resource_folder();

}  // namespace ardel::framework
