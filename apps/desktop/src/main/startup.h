// Start-up of the desktop program: assembly, the context thread, building and running.
#pragma once

namespace ardel::desktop {

// Runs the desktop program and returns its exit code: 0 after the last window has closed or
// when this start handed over to a running instance, 101 for a fatal start-up failure.
int run_ardel(int argc, char** argv);

}  // namespace ardel::desktop
