// Tests of the one road of every command call: the permission check comes before the
// arguments are read, and every call gets exactly one answer.
#include "framework/call_route.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_app.h"

namespace ardel::framework {
namespace {

using desktop::testing::CapturedReply;
using desktop::testing::FakeApp;

// Drives route_call through a FakeApp with handlers that record what reached them. The tests check
// that a refused call never reads its payload or reaches a handler, and that allowed calls go to
// the operation handler or the dispatcher. They also check that unreadable payloads, unknown
// commands and thrown exceptions each become the call's single reply. Every route gets a fresh app
// and record, so the cases share only the permission list.
CommandReply get_launch_files_answer() {
    return ReplyBody(nlohmann::json::array());
}

// What one routed call left behind: its reply, whether the payload reader ran, and the commands
// and operations the handlers saw.
struct Routed {
    std::optional<CommandReply> answer;
    bool payload_read = false;
    std::vector<std::string> dispatched;
    std::vector<std::string> operations;
};

Routed route(const CallOrigin& origin, const std::string& name,
             std::expected<Payload, std::string> payload = Payload(nlohmann::json::object()),
             std::function<Dispatch(AppHandle&, Invocation&)> dispatcher = nullptr) {
    FakeApp app;
    Routed routed;
    CallHandlers handlers;
    // Operations are recorded as the name, an @ and the window label, and are always answered with
    // JSON null.
    handlers.operation = [&](const CallOrigin& from, std::string operation, Payload,
                             std::unique_ptr<ReplySender> reply) {
        routed.operations.push_back(operation + "@" + from.window_label);
        reply->send(CommandReply(nlohmann::json(nullptr)));
    };
    // Unless a test supplies its own dispatcher, only get_launch_files is handled. Any other
    // command is recorded and returned as not handled, which route_call answers with a not found
    // error.
    handlers.dispatcher = dispatcher ? dispatcher : [&](AppHandle&, Invocation& call) {
        routed.dispatched.push_back(call.command);
        if (call.command != "get_launch_files") return Dispatch::not_handled;
        call.reply->send(get_launch_files_answer());
        return Dispatch::handled;
    };
    // Built once for the whole test program; the dereference assumes building the list succeeds.
    static const desktop::PermissionList permissions = *desktop::build_permission_list();
    route_call(app, permissions, handlers, origin, name,
               [&]() {
                   routed.payload_read = true;
                   return payload;
               },
               std::make_unique<CapturedReply>(routed.answer));
    return routed;
}

std::string error_of(const Routed& routed) {
    // Returns the error text only when a reply exists and holds an error; no reply and a
    // successful reply both read as (no failure).
    if (!routed.answer || **&routed.answer) return "(no failure)";
    return routed.answer->error();
}

TEST(CallRoute, RefusedCallsAreAnsweredWithoutReadingTheirArguments) {
    const CallOrigin outside{"main", "main", false, ""};
    const CallOrigin other_window{"other", "other", true, ""};
    struct Case {
        CallOrigin origin;
        const char* name;
    };
    // Refused cases: any call from the origin whose third field is false, a window operation from
    // the window labelled other, and window.maximize even from main.
    const Case cases[] = {
        {outside, "read_pdf_file"},
        {outside, "window.set_title"},
        {other_window, "window.set_title"},
        {{"main", "main", true, ""}, "window.maximize"},
    };
    for (const Case& c : cases) {
        Routed routed = route(c.origin, c.name);
        EXPECT_EQ(error_of(routed), "Command " + std::string(c.name) + " not allowed by ACL");
        EXPECT_FALSE(routed.payload_read) << c.name;
        EXPECT_TRUE(routed.dispatched.empty() && routed.operations.empty()) << c.name;
    }
}

TEST(CallRoute, AllowedCallsReachTheirHandler) {
    const CallOrigin main_local{"main", "main", true, ""};
    Routed operation = route(main_local, "window.set_title");
    EXPECT_EQ(operation.operations, std::vector<std::string>{"window.set_title@main"});
    EXPECT_TRUE(operation.dispatched.empty());

    Routed command = route(main_local, "get_launch_files");
    ASSERT_TRUE(command.answer && *command.answer);
    EXPECT_EQ(std::get<nlohmann::json>(**command.answer), nlohmann::json::array());

    Routed unknown = route(main_local, "no_such_command");
    EXPECT_EQ(unknown.dispatched, std::vector<std::string>{"no_such_command"});
    EXPECT_EQ(error_of(unknown), "Command no_such_command not found");
}

TEST(CallRoute, FailuresBecomeTheAnswer) {
    const CallOrigin main_local{"main", "main", true, ""};
    // A payload that cannot be read becomes the reply unchanged, and nothing is dispatched.
    Routed unreadable = route(main_local, "read_pdf_file",
                              std::unexpected(std::string("cannot read the arguments")));
    EXPECT_EQ(error_of(unreadable), "cannot read the arguments");
    EXPECT_TRUE(unreadable.dispatched.empty());

    // A throwing dispatcher's message is wrapped with the command name, as the expected text
    // shows.
    Routed thrown = route(main_local, "read_pdf_file", Payload(nlohmann::json::object()),
                          [](AppHandle&, Invocation&) -> Dispatch {
                              throw std::runtime_error("boom");
                          });
    EXPECT_EQ(error_of(thrown), "command read_pdf_file failed: boom");
}

}  // namespace
}  // namespace ardel::framework
