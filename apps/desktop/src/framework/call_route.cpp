// The shared check and dispatch of command calls.
#include "framework/call_route.h"

#include <exception>

namespace ardel::framework {

void route_call(AppHandle& app, const desktop::PermissionList& permissions,
                const CallHandlers& handlers, const CallOrigin& origin, std::string name,
                PayloadReader read_payload, std::unique_ptr<ReplySender> reply) {
    // The permission check runs before the payload reader, so the body of a denied call is never
    // parsed.
    if (auto allowed = check_permission(permissions, name, origin); !allowed)
        return reply->send(std::unexpected(allowed.error()));
    auto payload = read_payload();
    if (!payload) return reply->send(std::unexpected(payload.error()));
    // Area operations receive the origin and go only to the framework's handler; without that
    // handler they are answered as not found.
    if (is_area_operation(name)) {
        if (!handlers.operation) return reply->send(std::unexpected(not_found_message(name)));
        return handlers.operation(origin, std::move(name), std::move(*payload), std::move(reply));
    }

    // The Invocation takes over the reply. A dispatcher may answer or move it away, which is why
    // call.reply is checked before any later answer.
    Invocation call{std::move(name), std::move(*payload), std::move(reply)};
    Dispatch outcome = Dispatch::not_handled;
    try {
        if (handlers.dispatcher) outcome = handlers.dispatcher(app, call);
    } catch (const std::exception& error) {
        if (call.reply)
            call.reply->send(std::unexpected("command " + call.command + " failed: " + error.what()));
        return;
    }
    // Sends "not found" only while the reply is still held, so each call gets at most one answer
    // from this path.
    if (outcome == Dispatch::not_handled && call.reply)
        call.reply->send(std::unexpected(not_found_message(call.command)));
}

}  // namespace ardel::framework
