// The framework's permission check: every call a page makes passes it before any handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "context/permissions.h"

namespace ardel::framework {

// The framework's own operation by which a page takes the messages that wait for it on a
// channel; it passes for every page.
inline constexpr std::string_view kChannelFetch = "channel.fetch";

// Whether `name` is written as an area operation ("window.set_title"): it holds a dot. The
// shell's plain command names hold none.
bool is_area_operation(std::string_view name);

// Who made a call, as the framework sees it: taken from the requesting webview and the
// address of the page it shows, never from anything the page sent.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = false;  // the page was loaded from the store's origin
    std::string url;     // the calling page's address
};

// Decides whether a call may reach its handler, in this order: the channel fetch passes; a
// plain name from a local page passes unless the list covers the shell's commands; every other
// call passes only when no denied entry and some allowed entry of its exact name match the
// caller. Refusal: "Command <name> not allowed by ACL", with the name as the page wrote it.
std::expected<void, std::string> check_permission(const desktop::PermissionList& list,
                                                  std::string_view name,
                                                  const CallOrigin& origin);

// "Command <name> not found": the answer for a permitted call that no handler knows.
std::string not_found_message(std::string_view name);

}  // namespace ardel::framework
