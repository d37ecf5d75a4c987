// Starting the program again in place of the running process.
#pragma once

namespace ardel::framework {

// Replaces the process with a new start of the program file that runs it, with the same
// arguments. Returns only when that failed, after writing why to standard error.
void restart_process(char** argv);

}  // namespace ardel::framework
