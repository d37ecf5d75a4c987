// Tests of the dialog commands through the dispatcher, against the fake framework's dialogs.
#include "commands/dialogs.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_app.h"
#include "main/dispatcher.h"

namespace ardel::desktop {
namespace {

using framework::FileDialog;
using testing::CapturedReply;
using testing::FakeApp;

// A call in flight: its reply arrives when the dialog is answered.
struct PendingCall {
    // This stays empty until the CapturedReply writes it, which for a dialog command happens only
    // once the dialog is answered.
    std::optional<framework::CommandReply> reply;
};

// The invocation's reply object writes into pending.reply, so the caller can see both the
// immediate Dispatch result and a later answer.
framework::Dispatch call(FakeApp& app, PendingCall& pending, std::string name,
                         framework::Payload payload = nlohmann::json::object()) {
    framework::Invocation invocation{std::move(name), std::move(payload),
                                     std::make_unique<CapturedReply>(pending.reply)};
    return dispatch_command(app, invocation);
}

// A missing reply or an error reply records a failure and returns a marker string, so the caller's
// comparison fails instead of crashing on the empty optional.
nlohmann::json value_of(const PendingCall& pending) {
    EXPECT_TRUE(pending.reply.has_value());
    if (!pending.reply || !pending.reply->has_value()) return "<no value>";
    return std::get<nlohmann::json>(**pending.reply);
}

// The command ignores its arguments and shows one open dialog with a single PDF filter, and no
// reply exists until done is called.
TEST(Dialogs, OpenDialogAsksForOneDrawing) {
    FakeApp app;
    PendingCall pending;
    EXPECT_EQ(call(app, pending, "pick_pdf_file", nlohmann::json{{"ignored", 1}}),
              framework::Dispatch::handled);
    ASSERT_EQ(app.dialogs.size(), 1u);
    EXPECT_EQ(app.dialogs[0].dialog,
              (FileDialog{FileDialog::Kind::open_file, "Open a drawing", {{"PDF drawing", {"pdf"}}},
                          std::nullopt}));
    EXPECT_FALSE(pending.reply.has_value());
    app.dialogs[0].done("/plans/A-101.pdf");
    EXPECT_EQ(value_of(pending), "/plans/A-101.pdf");
}

TEST(Dialogs, SaveDialogNormalizesTheExtension) {
    struct Case {
        const char* extension;
        const char* filter_name;
        const char* filter_extension;
    };
    const Case cases[] = {
        {"xfdf", "XFDF", "xfdf"}, {".PDF", "PDF", "pdf"},  {"..pdf", "PDF", "pdf"},
        {"CsV", "CSV", "csv"},    {"", "", ""},            {"...", "", ""},
        {"a.b", "A.B", "a.b"},    {"ÄÖ", "ÄÖ", "äö"},      {"straße", "STRASSE", "straße"},
        {".İ", "I\u0307", "i\u0307"},  // upper-cased from the lower-cased form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        FakeApp app;
        PendingCall pending;
        call(app, pending, "pick_save_path",
             nlohmann::json{{"suggestedName", "takeoff.csv"}, {"extension", c.extension}});
        ASSERT_EQ(app.dialogs.size(), 1u);
        const FileDialog& shown = app.dialogs[0].dialog;
        EXPECT_EQ(shown.kind, FileDialog::Kind::save_file);
        EXPECT_EQ(shown.title, "Save a copy");
        EXPECT_EQ(shown.file_name, "takeoff.csv");
        ASSERT_EQ(shown.filters.size(), 1u);
        EXPECT_EQ(shown.filters[0].name, c.filter_name);
        EXPECT_EQ(shown.filters[0].extensions, std::vector<std::string>{c.filter_extension});
    }
}

TEST(Dialogs, SuggestedNameIsShownAsGiven) {
    // The name reaches the dialog untouched, even when it is empty, spaced or climbs with "../".
    for (const char* name : {"", "drawing.pdf", "takeoff.txt", " spaced .csv", "../up.xfdf"}) {
        SCOPED_TRACE(name);
        FakeApp app;
        PendingCall pending;
        call(app, pending, "pick_save_path",
             nlohmann::json{{"suggestedName", name}, {"extension", "csv"}});
        ASSERT_EQ(app.dialogs.size(), 1u);
        EXPECT_EQ(app.dialogs[0].dialog.file_name, name);
    }
}

// Arguments are taken before anything is shown; suggestedName is looked at first.
TEST(Dialogs, BadArgumentsShowNoDialog) {
    struct Case {
        nlohmann::json arguments;
        const char* message;
    };
    // When suggestedName is null and extension is a number, the error names suggestedName, which
    // shows that suggestedName is checked first. A JSON array counts as a missing key.
    const Case cases[] = {
        {nlohmann::json::object(), "command pick_save_path missing required key suggestedName"},
        {{{"extension", "csv"}}, "command pick_save_path missing required key suggestedName"},
        {{{"suggestedName", "a.csv"}}, "command pick_save_path missing required key extension"},
        {{{"suggestedName", nullptr}, {"extension", 1}},
         "invalid args `suggestedName` for command `pick_save_path`: invalid type: null, "
         "expected a string"},
        {{{"suggestedName", "a.csv"}, {"extension", {"csv"}}},
         "invalid args `extension` for command `pick_save_path`: invalid type: array, expected "
         "a string"},
        {nlohmann::json::array({"a.csv", "csv"}),
         "command pick_save_path missing required key suggestedName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        FakeApp app;
        PendingCall pending;
        call(app, pending, "pick_save_path", c.arguments);
        EXPECT_TRUE(app.dialogs.empty());
        // The error reply is set before dispatch returns, with no dialog involved.
        ASSERT_TRUE(pending.reply.has_value());
        ASSERT_FALSE(pending.reply->has_value());
        EXPECT_EQ(pending.reply->error(), c.message);
    }
    FakeApp app;
    PendingCall pending;
    // A bytes payload is refused even when its bytes spell "{}", and the message names
    // suggestedName, the first key taken.
    call(app, pending, "pick_save_path", framework::Bytes{'{', '}'});
    EXPECT_TRUE(app.dialogs.empty());
    ASSERT_TRUE(pending.reply && !pending.reply->has_value());
    EXPECT_EQ(pending.reply->error(),
              "command pick_save_path expected a value for key suggestedName but the IPC call "
              "used a bytes payload");
}

// Every way of ending without a path answers null, never a failure.
TEST(Dialogs, NoPathAnswersNull) {
    // Both commands get the same arguments; pick_pdf_file simply ignores them.
    for (const char* command : {"pick_pdf_file", "pick_save_path"}) {
        SCOPED_TRACE(command);
        nlohmann::json arguments{{"suggestedName", "a.csv"}, {"extension", "csv"}};
        FakeApp app;
        PendingCall cancelled, dropped;
        call(app, cancelled, command, arguments);
        call(app, dropped, command, arguments);
        ASSERT_EQ(app.dialogs.size(), 2u);
        app.dialogs[0].done(std::nullopt);  // the user cancelled
        EXPECT_EQ(value_of(cancelled), nullptr);
        // The facility lets the callback go without calling it.
        { auto gone = std::move(app.dialogs[1].done); }
        // Destroying the callback without calling it still produces a reply, and that reply is
        // null.
        EXPECT_EQ(value_of(dropped), nullptr);
    }
}

TEST(Dialogs, PathThatIsNotUtf8ComesBackWithReplacementCharacters) {
    FakeApp app;
    PendingCall pending;
    call(app, pending, "pick_pdf_file");
    ASSERT_EQ(app.dialogs.size(), 1u);
    // 0xE9 with no continuation byte, 0xFF and 0xFE are each invalid UTF-8, so each becomes U+FFFD
    // (EF BF BD): three replacements in all.
    app.dialogs[0].done(std::string("/plans/caf\xe9-\xff\xfe.pdf"));
    EXPECT_EQ(value_of(pending), "/plans/caf\xef\xbf\xbd-\xef\xbf\xbd\xef\xbf\xbd.pdf");
}

// Two dialogs open at once; each answer reaches its own call, whichever closes first and from
// whichever thread the facility answers.
TEST(Dialogs, TwoDialogsAnswerTheirOwnCalls) {
    FakeApp app;
    PendingCall open, save;
    call(app, open, "pick_pdf_file");
    call(app, save, "pick_save_path", nlohmann::json{{"suggestedName", "x.csv"}, {"extension", "csv"}});
    ASSERT_EQ(app.dialogs.size(), 2u);
    // The save dialog is answered from another thread and joined before the check, while the open
    // call stays unanswered until its own done.
    std::thread second([&] { app.dialogs[1].done("/out/x.csv"); });
    second.join();
    EXPECT_EQ(value_of(save), "/out/x.csv");
    EXPECT_FALSE(open.reply.has_value());
    app.dialogs[0].done("/in/a.pdf");
    EXPECT_EQ(value_of(open), "/in/a.pdf");
}

TEST(AnswerChannel, OfferAfterTheReceiverIsGoneIsDropped) {
    auto [sender, receiver] = PickedPathChannel::open();
    { auto gone = std::move(receiver); }
    // Once the receiver is gone, offer reports false and the path is dropped.
    EXPECT_FALSE(sender.offer(std::string("/a.pdf")));
}

TEST(AnswerChannel, AnswerGivenBeforeTheWaitIsKept) {
    auto [sender, receiver] = PickedPathChannel::open();
    EXPECT_TRUE(sender.offer(std::string("/a.pdf")));
    // Only the first offer is kept, and a second one is refused.
    EXPECT_FALSE(sender.offer(std::string("/b.pdf")));  // one answer only
    std::optional<PickedPath> got;
    // The answer already given is passed to the callback by the time receive returns.
    std::move(receiver).receive([&](std::optional<PickedPath> answer) { got = std::move(answer); });
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, "/a.pdf");
}

}  // namespace
}  // namespace ardel::desktop
