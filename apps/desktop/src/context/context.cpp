// Building the compiled application context.
#include "context/context.h"

#include <utility>

namespace ardel::desktop {

// Wraps the program's own compiled-in table.
FileStoreTables prepare_file_store_tables() {
    return make_file_store_tables(frontend_file_table());
}

// The configuration is built before the permission list, and the first failure is returned without
// running the later steps. An icon that does not decode does not fail the build.
std::expected<AppContext, std::string> build_context(FileStoreTables tables) {
    auto config = compiled_config();
    if (!config) return std::unexpected(config.error());
    auto permissions = build_permission_list();
    if (!permissions) return std::unexpected(permissions.error());
    return AppContext{std::move(*config), FrontendFileStore(std::move(tables)),
                      std::move(*permissions), load_window_icon(window_icon_png())};
}

}  // namespace ardel::desktop
