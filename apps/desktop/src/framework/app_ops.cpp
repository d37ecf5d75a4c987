// Operations of the app area, the release of native objects and the channel fetch.
#include "framework/host.h"
#include "framework/operation_handlers.h"

namespace ardel::framework::ops {

CommandReply app_name(OperationCall& call) {
    return nlohmann::json(call.host.context().config.product_name);
}

CommandReply app_version(OperationCall& call) {
    return nlohmann::json(call.host.context().config.version.to_string());
}

CommandReply app_identifier(OperationCall& call) {
    return nlohmann::json(call.host.context().config.identifier);
}

// The framework is built into the program, so it carries the program's version.
CommandReply app_framework_version(OperationCall& call) { return app_version(call); }

CommandReply app_supports_multiple_windows(OperationCall&) { return nlohmann::json(true); }

CommandReply resource_close(OperationCall& call) {
    auto rid = integer_arg(call, "rid");
    if (!rid) return std::unexpected(rid.error());
    if (*rid <= 0 || *rid > UINT32_MAX ||
        !call.host.resources().close(static_cast<ResourceId>(*rid)))
        return std::unexpected("no native object with number " + std::to_string(*rid));
    return nlohmann::json(nullptr);
}

// Every page may fetch, but only the window's own store page is handed what waits for it: a
// frame or page of another origin in the same window gets nothing.
CommandReply channel_fetch(OperationCall& call) {
    auto id = integer_arg(call, "channel");
    if (!id) return std::unexpected(id.error());
    if (!call.origin.local || *id < 0 || *id > UINT32_MAX) return nlohmann::json::array();
    return nlohmann::json(
        call.host.take_channel(call.origin.window_label, static_cast<std::uint32_t>(*id)));
}

}  // namespace ardel::framework::ops
