// Operations of the event area: listening (the page keeps its handlers; the framework counts
// the window's close-request listeners) and events sent by a page.
#include "framework/bridge.h"
#include "framework/host.h"
#include "framework/operation_handlers.h"

namespace ardel::framework::ops {
namespace {

// A missing or non-string "event" fails with the error from string_arg. An empty name fails here.
std::expected<std::string, std::string> event_name(OperationCall& call) {
    auto name = string_arg(call, "event");
    if (name && name->empty()) return std::unexpected(std::string("an event name is empty"));
    return name;
}

// Any event name may be listened to, but only the close-request event changes the window's count.
// Other names, or a call with no window, still answer null.
CommandReply count_close_listener(OperationCall& call, int change) {
    auto name = event_name(call);
    if (!name) return std::unexpected(name.error());
    WindowEntry* entry = call.window();
    // The count never drops below 0. An unlisten at 0 gives max(0, -1) = 0, so an extra unlisten
    // cannot make a later listen leave the count at 0.
    if (entry && *name == kCloseRequestedEvent)
        entry->close_listeners = std::max(0, entry->close_listeners + change);
    return nlohmann::json(nullptr);
}

}  // namespace

CommandReply event_listen(OperationCall& call) { return count_close_listener(call, +1); }

CommandReply event_unlisten(OperationCall& call) { return count_close_listener(call, -1); }

// The payload is optional and goes to host.emit as JSON null when absent.
CommandReply event_emit(OperationCall& call) {
    auto name = event_name(call);
    if (!name) return std::unexpected(name.error());
    call.host.emit(*name, optional_arg(call, "payload").value_or(nullptr));
    return nlohmann::json(nullptr);
}

// The name is checked before the target, so a call that lacks both reports the name's error.
CommandReply event_emit_to(OperationCall& call) {
    auto name = event_name(call);
    if (!name) return std::unexpected(name.error());
    auto target = string_arg(call, "target");
    if (!target) return std::unexpected(target.error());
    call.host.emit_to(*target, *name, optional_arg(call, "payload").value_or(nullptr));
    return nlohmann::json(nullptr);
}

}  // namespace ardel::framework::ops
