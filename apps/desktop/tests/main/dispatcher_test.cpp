// Tests of the command dispatcher and the two take commands against the fake framework.
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "fake_app.h"
#include "main/launch_inputs.h"
#include "main/setup_app.h"

namespace ardel::desktop {
namespace {

using framework::Dispatch;
using testing::CapturedReply;
using testing::FakeApp;

struct Call {
    Dispatch outcome;
    std::optional<framework::CommandReply> reply;
    bool reply_left;  // the reply channel stayed in the call
};

Call dispatch(FakeApp& app, std::string name,
              framework::Payload payload = nlohmann::json::object()) {
    Call result{Dispatch::not_handled, std::nullopt, false};
    framework::Invocation call{std::move(name), std::move(payload),
                               std::make_unique<CapturedReply>(result.reply)};
    result.outcome = dispatch_command(app, call);
    result.reply_left = call.reply != nullptr;
    return result;
}

nlohmann::json json_of(const Call& call) {
    EXPECT_TRUE(call.reply.has_value());
    EXPECT_TRUE(call.reply->has_value()) << call.reply->error();
    return std::get<nlohmann::json>(**call.reply);
}

void start(FakeApp& app, std::vector<std::string> arguments) {
    app.arguments = std::move(arguments);
    setup_app(app);
}

TEST(Dispatcher, LaunchFilesAreHandedOutOnce) {
    FakeApp app;
    start(app, {"ardel", "a.pdf", "B.PDF"});
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json({"a.pdf", "B.PDF"}));
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
}

TEST(Dispatcher, NoDrawingsGiveEmptyListsBothTimes) {
    FakeApp app;
    start(app, {"ardel"});
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
}

TEST(Dispatcher, PendingLinkIsHandedOutOnce) {
    FakeApp app;
    start(app, {"ardel", "ardel://open?url=x"});
    EXPECT_EQ(json_of(dispatch(app, "take_deep_link_url")), "ardel://open?url=x");
    EXPECT_EQ(json_of(dispatch(app, "take_deep_link_url")), nullptr);
    // A later link can be taken again, once.
    ASSERT_TRUE(app.state().get<PendingDeepLink>()->replace("ardel://later"));
    EXPECT_EQ(json_of(dispatch(app, "take_deep_link_url")), "ardel://later");
    EXPECT_EQ(json_of(dispatch(app, "take_deep_link_url")), nullptr);
}

TEST(Dispatcher, ArgumentsAreIgnoredByTheTakes) {
    FakeApp app;
    start(app, {"ardel", "a.pdf"});
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files", nlohmann::json{{"path", 1}})),
              nlohmann::json({"a.pdf"}));
    EXPECT_EQ(json_of(dispatch(app, "take_deep_link_url", framework::Bytes{1, 2})), nullptr);
}

TEST(Dispatcher, FailedMarkAnswersAsAbsentAndKeepsTheValue) {
    FakeApp app;
    start(app, {"ardel", "a.pdf", "ardel://x"});
    auto poison = [](auto& held) {
        try {
            auto guard = held.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    };
    poison(*app.state().get<LaunchFiles>());
    poison(*app.state().get<PendingDeepLink>());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
        EXPECT_EQ(json_of(dispatch(app, "take_deep_link_url")), nullptr);
    }
    EXPECT_EQ(app.state().get<LaunchFiles>()->lock().value(), std::vector<std::string>{"a.pdf"});
    EXPECT_EQ(app.state().get<PendingDeepLink>()->lock().value(), "ardel://x");
}

TEST(Dispatcher, UnregisteredStateIsAnError) {
    FakeApp app;  // setup_app never ran
    Call files = dispatch(app, "get_launch_files");
    ASSERT_TRUE(files.reply && !files.reply->has_value());
    EXPECT_EQ(files.reply->error(),
              "state LaunchFiles is not registered for command get_launch_files");
    Call link = dispatch(app, "take_deep_link_url");
    ASSERT_TRUE(link.reply && !link.reply->has_value());
    EXPECT_EQ(link.reply->error(),
              "state PendingDeepLink is not registered for command take_deep_link_url");
}

// Names are matched whole and byte for byte; anything else is left to the framework's
// not-found answer, with nothing of the shell run.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
    for (const char* name :
         {"GET_LAUNCH_FILES", "get_launch_file", "get_launch_files ", " take_deep_link_url",
          "get_launch", "", "plugin:event|listen", "read_pdf_file_x"}) {
        SCOPED_TRACE(name);
        FakeApp app;
        start(app, {"ardel", "a.pdf", "ardel://x"});
        Call call = dispatch(app, name);
        EXPECT_EQ(call.outcome, Dispatch::not_handled);
        EXPECT_TRUE(call.reply_left);
        EXPECT_FALSE(call.reply.has_value());
        EXPECT_EQ(app.state().get<LaunchFiles>()->take(), std::vector<std::string>{"a.pdf"});
        EXPECT_EQ(app.state().get<PendingDeepLink>()->take(), "ardel://x");
    }
}

// Every name of the table is handled: the inline commands answer at once (here with an
// argument failure or a value), the dialog commands start a task that shows a dialog.
TEST(Dispatcher, EveryTableNameIsHandled) {
    const std::set<std::string_view> dialogs = {"pick_pdf_file", "pick_save_path"};
    EXPECT_EQ(command_names().size(), 8u);
    for (std::string_view name : command_names()) {
        SCOPED_TRACE(name);
        FakeApp app;
        start(app, {"ardel"});
        Call call = dispatch(app, std::string(name),
                             nlohmann::json{{"suggestedName", "a.csv"}, {"extension", "csv"}});
        EXPECT_EQ(call.outcome, Dispatch::handled);
        EXPECT_FALSE(call.reply_left);
        if (dialogs.contains(name)) {
            EXPECT_EQ(app.spawned, 1);
            EXPECT_EQ(app.dialogs.size(), 1u);
            EXPECT_FALSE(call.reply.has_value());  // answered when the dialog closes
        } else {
            EXPECT_EQ(app.spawned, 0);
            EXPECT_TRUE(call.reply.has_value());
        }
    }
}

}  // namespace
}  // namespace ardel::desktop
