// The one road of every command call, whichever transport carried it from the page: the
// permission check first, then the framework's own operation or the shell's dispatcher, and
// exactly one answer.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "framework/app_handle.h"
#include "framework/bridge.h"

namespace ardel::framework {

// Reads the call's arguments; run only once the call has been let through.
using PayloadReader = std::move_only_function<std::expected<Payload, std::string>()>;

struct CallHandlers {
    // The framework's own area operations, for the calling page; answers through `reply`.
    std::function<void(const CallOrigin& origin, std::string name, Payload payload,
                       std::unique_ptr<ReplySender> reply)>
        operation;
    // The shell's dispatcher (may be empty: every plain command is then not found).
    std::function<Dispatch(AppHandle&, Invocation&)> dispatcher;
};

// Checks `name` against `origin` (which the transport took from the requesting webview, never
// from anything the page or its process sent) with the permission list, reads the arguments
// only when the call is allowed, and hands the call on. A call nobody handles is answered "Command <name> not
// found"; a handler that throws is answered with the failure instead of taking the program
// down.
void route_call(AppHandle& app, const desktop::PermissionList& permissions,
                const CallHandlers& handlers, const CallOrigin& origin, std::string name,
                PayloadReader read_payload, std::unique_ptr<ReplySender> reply);

}  // namespace ardel::framework
