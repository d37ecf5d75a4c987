// Start-up of the desktop program: assembly, the context thread, building and running.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "context/context.h"

namespace ardel::desktop {

// Builds the application context from the file-store tables; runs on the context thread.
using ContextBuilder = std::function<std::expected<AppContext, std::string>(FileStoreTables)>;

// Runs the desktop program. Returns the exit code of a start that ends before the event loop
// runs: 0 when it handed over to a running instance, 101 for a fatal start-up failure. Once
// the loop has run, the process ends with the loop's exit code (0 after the last window has
// closed) and this never returns.
int run_ardel(int argc, char** argv);

// The same with another context builder, so the start-up failures can be tested.
int run_ardel(int argc, char** argv, const ContextBuilder& make_context);

}  // namespace ardel::desktop
