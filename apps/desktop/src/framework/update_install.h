// Handing a verified update package to this build's installer (ardel-install), which asks
// nothing, puts the new release beside the running one, switches the install's `current`
// link, waits for this process to end and starts the new release.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ardel::framework {

// An installed copy: ROOT/versions/<release>/bin/ardel with ROOT/current linking a release.
struct InstallLayout {
    std::string root;
    std::string installer;  // bin/ardel-install beside the program
};

// The install that `program` (the running program file, links resolved) belongs to. Fails
// when it was not installed from a package, so that no update can be installed here.
std::expected<InstallLayout, std::string> find_install_layout(std::string_view program);

// Writes `package` beside the releases and starts the installer on it, detached, told to wait
// for process `pid`, then start the new release; returns once the new release is current.
// Fails with the reason when the installer cannot be started or fails before that; the
// running release then stays current.
std::expected<void, std::string> hand_over_to_installer(const InstallLayout& layout,
                                                        std::span<const std::uint8_t> package,
                                                        int pid);

}  // namespace ardel::framework
