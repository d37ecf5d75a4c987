// Building the compiled application context.
#include "context/context.h"

#include <utility>

namespace ardel::desktop {

FileStoreTables prepare_file_store_tables() {
    return make_file_store_tables(frontend_file_table());
}

std::expected<AppContext, std::string> build_context(FileStoreTables tables) {
    auto config = compiled_config();
    if (!config) return std::unexpected(config.error());
    return AppContext{std::move(*config), FrontendFileStore(std::move(tables))};
}

}  // namespace ardel::desktop
