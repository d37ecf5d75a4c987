// Starting the program again in place of the running process.
#pragma once

#include <gio/gio.h>

namespace ardel::framework {

// Replaces the process with a new start of the program file that runs it, with the same
// arguments, after giving up `app`'s single-instance name so that the new start is the first
// instance. Returns only when that failed, after writing why to standard error.
void restart_process(GApplication* app, char** argv);

}  // namespace ardel::framework
