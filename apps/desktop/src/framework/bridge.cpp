// Display-free rules of the page bridge: schemes, command names, replies, events.
#include "framework/bridge.h"

#include <array>
#include <limits>
#include <optional>

#include "context/store_path.h"

namespace ardel::framework {
// An address counts as a store address exactly when store_path finds a path for it, so the two
// functions cannot disagree.
bool is_store_address(std::string_view address) { return store_path(address).has_value(); }

std::optional<std::string> store_path(std::string_view address) {
    if (!address.starts_with(kStoreOrigin)) return std::nullopt;
    std::string_view rest = address.substr(kStoreOrigin.size());
    // "ardel-app://localhost.evil" or "ardel-app://localhost:8080" is another origin.
    if (rest.empty()) return std::string("/");
    if (rest.front() != '/') return std::nullopt;
    // Cuts the path at the first '?' or '#', so a query or fragment never reaches the store.
    // Percent escapes in the path are passed on undecoded.
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// Accepts only '/' followed by at least one character and no further '/'. The check runs before
// decoding, so an encoded "%2F" becomes a '/' inside the name.
std::expected<std::string, std::string> command_from_ipc_path(std::string_view path) {
    if (!path.starts_with('/') || path.size() < 2 || path.find('/', 1) != std::string_view::npos)
        return std::unexpected("invalid command address: \"" + std::string(path) + "\"");
    std::string name;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '%') {
            name += path[i];
            continue;
        }
        // Both hex digits must exist: for "/a%4" (size 4, '%' at 2), 2+2 is not below 4, so high
        // is -1. The low digit is read only when high is valid, which keeps the index in range.
        int high = i + 2 < path.size() ? desktop::hex_value(path[i + 1]) : -1;
        int low = high >= 0 ? desktop::hex_value(path[i + 2]) : -1;
        if (low < 0)
            return std::unexpected("invalid command address: \"" + std::string(path) + "\"");
        // "%41" gives 4*16+1 = 65, which is 'A'; an invalid digit such as in "%4G" has already
        // failed above.
        name += static_cast<char>(high * 16 + low);
        // Together with the loop's ++i, this skips both hex digits after the '%'.
        i += 2;
    }
    return name;
}

std::expected<Payload, std::string> parse_payload(std::string_view command,
                                                  std::string_view content_type,
                                                  std::string_view body) {
    // The type is checked as a prefix, so parameters such as "; charset" still count. The body is
    // taken verbatim, and an empty body becomes empty bytes, not an object.
    if (content_type.starts_with("application/octet-stream"))
        return Payload(Bytes(body.begin(), body.end()));
    // An empty JSON body becomes {}, so argument lookups report a missing key instead of a parse
    // error.
    if (body.empty()) return Payload(nlohmann::json::object());
    // Parses with no callback and with exceptions off. Malformed text yields a discarded value,
    // which is turned into the failure below instead of being thrown.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::unexpected("invalid JSON arguments for command " + std::string(command));
    return Payload(std::move(value));
}

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HttpReply to_http_reply(const CommandReply& reply) {
    // The failure message is serialized as a JSON string, so boom becomes "boom" in the body.
    if (!reply) return {400, "application/json", to_json_text(reply.error())};
    if (const auto* bytes = std::get_if<Bytes>(&*reply))
        return {200, "application/octet-stream", std::string(bytes->begin(), bytes->end())};
    if (const auto* shared = std::get_if<SharedBytes>(&*reply)) {
        // Shared bytes are copied into the body. If they cannot be read, the call is answered as a
        // failure, not with partial data.
        auto bytes = copy_shared_bytes(*shared);
        if (!bytes) return {400, "application/json", to_json_text("the answer could not be read: " + bytes.error())};
        return {200, "application/octet-stream", std::string(bytes->begin(), bytes->end())};
    }
    // Any reply holding neither Bytes nor SharedBytes is read as JSON.
    return {200, "application/json", to_json_text(std::get<nlohmann::json>(*reply))};
}

HttpReply store_response(const desktop::FrontendFileStore& store, std::string_view address) {
    auto path = store_path(address);
    // An address outside the store's origin gets 404 without asking the store. Failures of the
    // store itself get 500 with its reason as the body.
    if (!path) return {404, "text/plain; charset=utf-8", "not found"};
    auto served = store.serve(*path);
    if (!served) return {500, "text/plain; charset=utf-8", served.error()};
    return {200, served->content_type, std::string(served->bytes.begin(), served->bytes.end())};
}

std::string event_script(std::string_view name, const nlohmann::json& payload) {
    // Name and payload both pass through to_json_text, so quotes in them arrive escaped. The &&
    // guard makes the script do nothing when the interface object is absent. For example,
    // "window:close-requested" with {} gives ...dispatchEvent("window:close-requested",{});
    return "window.__ARDEL_INTERNALS__&&window.__ARDEL_INTERNALS__.dispatchEvent(" +
           to_json_text(std::string(name)) + "," + to_json_text(payload) + ");";
}

}  // namespace ardel::framework

namespace ardel::framework {

namespace {

std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view fault) {
    // The resulting message looks like: invalid args `path` for command `open`: invalid type:
    // number, expected a string.
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(fault);
}

// The value under `key` in a call's JSON object, or nullptr when the key is absent (also when
// the payload is not an object). Fails only for a bytes payload.
std::expected<const nlohmann::json*, std::string> find_argument(std::string_view command,
                                                                const Payload& payload,
                                                                std::string_view key) {
    // Only a bytes payload fails here; JSON that is not an object is treated as having no keys.
    const auto* json = std::get_if<nlohmann::json>(&payload);
    if (!json)
        return std::unexpected("command " + std::string(command) + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload");
    if (!json->is_object()) return nullptr;
    auto it = json->find(std::string(key));
    return it == json->end() ? nullptr : &*it;
}

std::expected<const nlohmann::json*, std::string> find_required_argument(std::string_view command,
                                                                         const Payload& payload,
                                                                         std::string_view key) {
    auto value = find_argument(command, payload, key);
    // Only an absent key turns into a failure. A key present with JSON null passes, and the type
    // check that follows then rejects it. Failures from find_argument pass through unchanged.
    if (value && *value == nullptr)
        return std::unexpected("command " + std::string(command) + " missing required key " +
                               std::string(key));
    return value;
}

}  // namespace

std::expected<std::string_view, std::string> view_string_argument(std::string_view command,
                                                                  const Payload& payload,
                                                                  std::string_view key) {
    auto value = find_required_argument(command, payload, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string())
        return std::unexpected(invalid_argument(
            command, key, "invalid type: " + std::string((*value)->type_name()) +
                              ", expected a string"));
    // The view points into the string stored in `payload`, so it stays valid only while the
    // payload lives and is not modified.
    return std::string_view((*value)->get_ref<const std::string&>());
}

std::expected<std::string, std::string> take_string_argument(std::string_view command,
                                                             const Payload& payload,
                                                             std::string_view key) {
    auto view = view_string_argument(command, payload, key);
    if (!view) return std::unexpected(std::move(view.error()));
    return std::string(*view);
}

std::expected<std::vector<std::string>, std::string> take_string_list_argument(
    std::string_view command, const Payload& payload, std::string_view key) {
    auto value = find_required_argument(command, payload, key);
    if (!value) return std::unexpected(value.error());
    const nlohmann::json& list = **value;
    if (!list.is_array())
        return std::unexpected(invalid_argument(
            command, key, "invalid type: " + std::string(list.type_name()) +
                              ", expected a sequence of strings"));
    std::vector<std::string> strings;
    // Reserves the full element count up front, because every element must be a string for the
    // list to be returned at all.
    strings.reserve(list.size());
    for (const nlohmann::json& element : list) {
        // The first non-string element fails the whole argument; no partial list is returned.
        if (!element.is_string())
            return std::unexpected(invalid_argument(
                command, key, "invalid type: " + std::string(element.type_name()) +
                                  ", expected a string"));
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

std::expected<std::optional<std::uint32_t>, std::string> take_optional_u32_argument(
    std::string_view command, const Payload& payload, std::string_view key) {
    constexpr std::string_view kExpected = ", expected an unsigned 32-bit integer";
    auto value = find_argument(command, payload, key);
    if (!value) return std::unexpected(value.error());
    const nlohmann::json* number = *value;
    // An absent key or a null value is not an error: it yields an empty optional.
    if (number == nullptr || number->is_null()) return std::optional<std::uint32_t>();
    // Floats are checked before integers, so 5.0 is rejected with its own text "5.0" even though
    // its value is whole.
    if (number->is_number_float())
        return std::unexpected(invalid_argument(
            command, key, "invalid type: floating-point number `" + number->dump() + "`" +
                              std::string(kExpected)));
    if (!number->is_number_integer())
        return std::unexpected(invalid_argument(
            command, key, "invalid type: " + std::string(number->type_name()) +
                              std::string(kExpected)));
    // Parsed non-negative integers are stored as unsigned, so -1 falls through to "invalid value:
    // integer `-1`", and so does 4294967296, which is above the limit.
    if (number->is_number_unsigned() &&
        number->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return std::optional<std::uint32_t>(number->get<std::uint32_t>());
    return std::unexpected(invalid_argument(
        command, key, "invalid value: integer `" + number->dump() + "`" + std::string(kExpected)));
}

}  // namespace ardel::framework
