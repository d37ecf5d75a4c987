// Operations of the process area: ending the program and starting it again.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/host.h"
#include "framework/main_thread.h"
#include "framework/operation_handlers.h"
#include "framework/process_restart.h"

namespace ardel::framework::ops {

// Both wait until the reply is on its way; the page learns that its call was taken.
CommandReply process_exit(OperationCall& call) {
    auto code = integer_arg(call, "code");
    if (!code) return std::unexpected(code.error());
    if (*code < 0 || *code > 255)
        return std::unexpected("exit code out of range 0..255: " + std::to_string(*code));
    Host* host = &call.host;
    post_to_main_later([host, code = static_cast<int>(*code)] { host->exit_process(code, false); });
    return nlohmann::json(nullptr);
}

CommandReply process_restart(OperationCall& call) {
    Host* host = &call.host;
    post_to_main_later([host] { host->exit_process(0, true); });
    return nlohmann::json(nullptr);
}

}  // namespace ardel::framework::ops

namespace ardel::framework {

void restart_process(GApplication* app, char** argv) {
    // The bus answers once the name is free, so the new start cannot find this instance
    // still holding it and hand its arguments over to it.
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (bus && id) {
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (released) g_variant_unref(released);
    }
    std::fflush(nullptr);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "ardel: cannot start the program again: %s\n", std::strerror(errno));
}

}  // namespace ardel::framework
