// The framework's operations: one table that names every operation a page can call and its
// handler, and the call that a handler receives.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/permission_check.h"

namespace ardel::framework {

class Host;
struct WindowEntry;

// One call of an operation, after the permission check.
struct OperationCall {
    Host& host;
    std::string name;
    Payload payload;
    CallOrigin origin;
    // A handler that answers later moves this out and sends through it once; otherwise the
    // handler's returned reply is sent.
    std::unique_ptr<ReplySender> reply;

    // The caller's window, or nullptr when it has gone.
    WindowEntry* window() const;
};

using OperationHandler = CommandReply (*)(OperationCall&);

struct Operation {
    std::string_view name;
    OperationHandler handler;
};

// Every operation the framework knows, granted or exempt, with its handler.
std::span<const Operation> operations();

// Runs the call's operation and answers it: "Command <name> not found" when no operation has
// that name.
void run_operation(OperationCall& call);

// "not supported on this platform: <name>": the answer of a granted operation that this build
// does not carry out.
std::string unsupported_message(std::string_view name);

// Arguments of an operation, with the framework's messages for a missing key, a bytes payload
// and a value of another type.
std::expected<std::string, std::string> string_arg(const OperationCall& call, std::string_view key);
std::expected<std::int64_t, std::string> integer_arg(const OperationCall& call,
                                                     std::string_view key);
std::expected<nlohmann::json, std::string> json_arg(const OperationCall& call,
                                                    std::string_view key);
// The value of an optional key, or nothing when it is absent or null.
std::optional<nlohmann::json> optional_arg(const OperationCall& call, std::string_view key);

}  // namespace ardel::framework
