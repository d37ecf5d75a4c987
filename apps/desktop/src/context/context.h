// The compiled application context: configuration and front-end file store, built once at
// start-up on the context thread.
#pragma once

#include <expected>
#include <string>

#include "context/config.h"
#include "context/file_store.h"
#include "context/permissions.h"
#include "context/window_icon.h"

namespace ardel::desktop {

// Prepares the program's own file-store tables; run on the main thread before the context
// thread starts, then moved into build_context.
FileStoreTables prepare_file_store_tables();

// The application context. The configuration doubles as the package information (product
// name, version, authors, description, package name).
struct AppContext {
    AppConfig config;
    FrontendFileStore file_store;
    PermissionList permissions;
    WindowIcon window_icon;  // none when the compiled-in icon could not be decoded
};

// Builds the compiled context; meant for the context thread. Fails with the parse error when a
// compiled value (the version, the development address, a window pattern) does not parse.
std::expected<AppContext, std::string> build_context(FileStoreTables tables);

}  // namespace ardel::desktop
