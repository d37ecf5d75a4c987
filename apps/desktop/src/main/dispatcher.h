// The shell's command dispatcher: the name -> handler table and the two commands that hand
// out the held launch inputs.
#pragma once

#include <span>
#include <string_view>

#include "framework/app_handle.h"

namespace ardel::desktop {

// Handles a call whose name is, byte for byte, one of the shell's commands and answers it
// through the call's reply channel; for any other name answers not_handled and leaves the
// reply channel in the call, so the framework can answer that the command was not found.
framework::Dispatch dispatch_command(framework::AppHandle& app, framework::Invocation& call);

// The names of the commands this build answers, in table order.
std::span<const std::string_view> command_names();

// Takes the launch files: the list stored at start-up, once; an empty list afterwards or when
// the lock carries the failed mark.
framework::CommandReply get_launch_files(framework::AppHandle& app);

// Takes the pending deep link: the link, once; null afterwards or when the lock carries the
// failed mark.
framework::CommandReply take_deep_link_url(framework::AppHandle& app);

}  // namespace ardel::desktop
