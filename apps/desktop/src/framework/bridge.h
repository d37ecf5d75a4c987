// The display-free rules of the bridge between the page and native code: the two fixed
// schemes, command names from request paths, how a reply becomes an HTTP-style answer, and the
// script that delivers an event into the page.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "context/file_store.h"
#include "framework/app_handle.h"
#include "framework/permission_check.h"

namespace ardel::framework {

// The front end is served under this scheme and origin. The origin owns the page's storage
// (local storage, IndexedDB), so neither may ever change.
inline constexpr std::string_view kStoreScheme = "ardel-app";
inline constexpr std::string_view kStoreOrigin = "ardel-app://localhost";

// Command calls are POSTed to kIpcOrigin + "/" + the percent-encoded command name.
inline constexpr std::string_view kIpcScheme = "ardel-ipc";
inline constexpr std::string_view kIpcOrigin = "ardel-ipc://localhost";

// The event by which a window's close request reaches its page.
inline constexpr std::string_view kCloseRequestedEvent = "window:close-requested";

// Whether `address` is the store's origin or any address below it.
bool is_store_address(std::string_view address);

// The path below the store's origin of `address` ("/index.html"), or nothing when the
// address is not under the store's origin.
std::optional<std::string> store_path(std::string_view address);

// The command name that an IPC request path ("/get_launch_files") carries, percent-decoded.
// Fails when the path is not one non-empty, validly encoded segment.
std::expected<std::string, std::string> command_from_ipc_path(std::string_view path);

// Reads a call's body: JSON unless the content type says raw bytes; an empty body is an
// empty argument object.
std::expected<Payload, std::string> parse_payload(std::string_view command,
                                                  std::string_view content_type,
                                                  std::string_view body);

// A reply as the IPC scheme answers it.
struct HttpReply {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Success: 200 with JSON or raw bytes; failure: 400 whose body is the message as a JSON
// string.
HttpReply to_http_reply(const CommandReply& reply);

// The store scheme's answer to a request for `address`: 200 with the file's bytes and content
// type, 404 for an address outside the store's origin, 500 with the reason when the store
// cannot answer.
HttpReply store_response(const desktop::FrontendFileStore& store, std::string_view address);

// JSON text of `value`; text that is not valid UTF-8 is written with U+FFFD in its place
// instead of failing.
std::string to_json_text(const nlohmann::json& value);

// The script that hands event `name` with `payload` to the page's interface script.
std::string event_script(std::string_view name, const nlohmann::json& payload);

}  // namespace ardel::framework

namespace ardel::framework {

// Takes the required string argument `key` of a call, unchanged. Fails with the framework's
// messages for a bytes payload, a missing key (also when the payload is not an object) and a
// value of another JSON type.
std::expected<std::string, std::string> take_string_argument(std::string_view command,
                                                             const Payload& payload,
                                                             std::string_view key);

// The same rules as take_string_argument, answering a view of the string inside `payload`
// instead of a copy: for arguments of hundreds of megabytes.
std::expected<std::string_view, std::string> view_string_argument(std::string_view command,
                                                                  const Payload& payload,
                                                                  std::string_view key);

// Takes the required argument `key` as a list of strings, each unchanged. Fails as
// take_string_argument does, and with the invalid-arguments message when the value is not a
// list or holds anything but strings.
std::expected<std::vector<std::string>, std::string> take_string_list_argument(
    std::string_view command, const Payload& payload, std::string_view key);

// Takes the optional argument `key` as an unsigned 32-bit integer: nothing when the key is
// absent or its value is null (also when the payload is not an object). Any other value must
// be a JSON integer from 0 to 4294967295 (written without a point or an exponent), else the
// invalid-arguments message.
std::expected<std::optional<std::uint32_t>, std::string> take_optional_u32_argument(
    std::string_view command, const Payload& payload, std::string_view key);

}  // namespace ardel::framework
