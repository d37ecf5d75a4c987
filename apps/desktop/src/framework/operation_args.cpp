// Arguments of the framework's operations, with the framework's messages.
#include "framework/operations.h"

#include "framework/bridge.h"

namespace ardel::framework {
namespace {

// Builds the type-mismatch message shared by the typed readers. `type_name()` is nlohmann's name
// for the JSON kind, so an integer argument sent as "5" reports "invalid type: string, expected an
// integer".
std::string invalid(const OperationCall& call, std::string_view key, const nlohmann::json& value,
                    std::string_view expected) {
    return "invalid args `" + std::string(key) + "` for command `" + call.name +
           "`: invalid type: " + value.type_name() + ", expected " + std::string(expected);
}

}  // namespace

// The shared text behind `ops::unsupported`, so every table entry bound to that handler answers
// with this prefix plus the called name.
std::string unsupported_message(std::string_view name) {
    return "not supported on this platform: " + std::string(name);
}

// Defers to `take_string_argument`, so string arguments carry that function's messages rather than
// the ones built in this file.
std::expected<std::string, std::string> string_arg(const OperationCall& call, std::string_view key) {
    return take_string_argument(call.name, call.payload, key);
}

std::expected<nlohmann::json, std::string> json_arg(const OperationCall& call,
                                                    std::string_view key) {
    const auto* json = std::get_if<nlohmann::json>(&call.payload);
    if (!json)
        return std::unexpected("command " + call.name + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload");
    // Looks up the key only in an object payload. An array, number or null payload is reported as
    // a missing key, the same as an object without that key.
    auto it = json->is_object() ? json->find(std::string(key)) : json->end();
    if (!json->is_object() || it == json->end())
        return std::unexpected("command " + call.name + " missing required key " +
                               std::string(key));
    return *it;
}

std::expected<std::int64_t, std::string> integer_arg(const OperationCall& call,
                                                     std::string_view key) {
    auto value = json_arg(call, key);
    if (!value) return std::unexpected(value.error());
    // The integer check runs before `get`, so a float such as 1.5 is rejected rather than
    // truncated.
    if (!value->is_number_integer()) return std::unexpected(invalid(call, key, *value, "an integer"));
    return value->get<std::int64_t>();
}

// Unlike `json_arg`, this never fails. A bytes payload or a non-object payload also yields
// nothing.
std::optional<nlohmann::json> optional_arg(const OperationCall& call, std::string_view key) {
    const auto* json = std::get_if<nlohmann::json>(&call.payload);
    if (!json || !json->is_object()) return std::nullopt;
    auto it = json->find(std::string(key));
    // An explicit null counts as absent, so a caller cannot tell {"ext": null} from a payload with
    // no "ext" key.
    if (it == json->end() || it->is_null()) return std::nullopt;
    return *it;
}

}  // namespace ardel::framework
