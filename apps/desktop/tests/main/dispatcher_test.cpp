// Tests of the command dispatcher and the two take commands against the fake framework.
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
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

// Result of one dispatch: `outcome` is what dispatch_command returned, `reply` is the answer the
// CapturedReply received (empty if none was sent), and `reply_left` is true when the invocation
// still held its reply sender afterwards, meaning the dispatcher did not take the channel.
struct Call {
    Dispatch outcome;
    std::optional<framework::CommandReply> reply;
    bool reply_left;  // the reply channel stayed in the call
};

// Builds an invocation whose reply sender writes into `result.reply`, runs it through
// dispatch_command and records what happened; the payload defaults to an empty JSON object, which
// the take commands ignore.
Call dispatch(FakeApp& app, std::string name,
              framework::Payload payload = nlohmann::json::object()) {
    // Starts as not handled with no reply, so a dispatcher that does nothing leaves exactly that
    // state to check.
    Call result{Dispatch::not_handled, std::nullopt, false};
    framework::Invocation call{std::move(name), std::move(payload),
                               std::make_unique<CapturedReply>(result.reply)};
    result.outcome = dispatch_command(app, call);
    // dispatch_command may move the reply sender out of `call`; a pointer still set afterwards
    // shows it was left for the framework's own answer.
    result.reply_left = call.reply != nullptr;
    return result;
}

// Checks that a reply arrived and succeeded, printing the error text if not, and returns its JSON;
// std::get throws if the reply holds bytes rather than JSON.
nlohmann::json json_of(const Call& call) {
    EXPECT_TRUE(call.reply.has_value());
    EXPECT_TRUE(call.reply->has_value()) << call.reply->error();
    return std::get<nlohmann::json>(**call.reply);
}

// Sets the process arguments (element 0 is the program path) before setup_app, which registers the
// LaunchFiles and PendingDeepLink state the take commands read.
void start(FakeApp& app, std::vector<std::string> arguments) {
    app.arguments = std::move(arguments);
    setup_app(app);
}

// The first take returns every PDF argument in order, whatever the case of its extension; the
// second finds the list already taken and answers an empty array.
TEST(Dispatcher, LaunchFilesAreHandedOutOnce) {
    FakeApp app;
    start(app, {"ardel", "a.pdf", "B.PDF"});
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json({"a.pdf", "B.PDF"}));
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
}

// With no PDF arguments the answer is an empty array both times, never null.
TEST(Dispatcher, NoDrawingsGiveEmptyListsBothTimes) {
    FakeApp app;
    start(app, {"ardel"});
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
    EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
}

// A taken link answers JSON null afterwards; `replace` refills the holder, and that new link is
// again handed out once.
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

// Neither an object with an unrelated key nor a bytes payload changes what a take answers.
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
    // Throws while the guard from `lock()` is still alive, which leaves the holder with its failed
    // mark.
    auto poison = [](auto& held) {
        try {
            auto guard = held.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    };
    poison(*app.state().get<LaunchFiles>());
    poison(*app.state().get<PendingDeepLink>());
    // Run twice to show a failed holder keeps answering empty: the take neither succeeds nor
    // clears the mark.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(json_of(dispatch(app, "get_launch_files")), nlohmann::json::array());
        EXPECT_EQ(json_of(dispatch(app, "take_deep_link_url")), nullptr);
    }
    // The values are still held after the failed takes, so a failed take consumes nothing.
    EXPECT_EQ(app.state().get<LaunchFiles>()->lock().value(), std::vector<std::string>{"a.pdf"});
    EXPECT_EQ(app.state().get<PendingDeepLink>()->lock().value(), "ardel://x");
}

// Without setup_app the state lookup fails, and the error names both the missing state type and
// the command that needed it.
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
    // Covers a case change, a missing letter, a trailing and a leading space, a bare prefix, the
    // empty name and names of other commands.
    for (const char* name :
         {"GET_LAUNCH_FILES", "get_launch_file", "get_launch_files ", " take_deep_link_url",
          "get_launch", "", "event.listen", "read_pdf_file_x"}) {
        SCOPED_TRACE(name);
        // A fresh app per name, so a take that wrongly ran in one case cannot affect the next.
        FakeApp app;
        start(app, {"ardel", "a.pdf", "ardel://x"});
        Call call = dispatch(app, name);
        EXPECT_EQ(call.outcome, Dispatch::not_handled);
        EXPECT_TRUE(call.reply_left);
        EXPECT_FALSE(call.reply.has_value());
        // Taking the values directly proves neither take command ran for the unknown name.
        EXPECT_EQ(app.state().get<LaunchFiles>()->take(), std::vector<std::string>{"a.pdf"});
        EXPECT_EQ(app.state().get<PendingDeepLink>()->take(), "ardel://x");
    }
}

// Returns "<no error>" when no reply came or it succeeded, so a wrong result shows up as a
// readable string mismatch.
std::string error_of(const Call& call) {
    EXPECT_TRUE(call.reply.has_value());
    if (!call.reply || call.reply->has_value()) return "<no error>";
    return call.reply->error();
}

// The framework's argument rules, in the table's order, before any body runs.
TEST(Dispatcher, ArgumentsAreTakenInOrder) {
    // Each case is one command, its payload and the exact error message expected from argument
    // checking.
    struct Case {
        const char* command;
        framework::Payload payload;
        const char* message;
    };
    const Case cases[] = {
        {"read_pdf_file", nlohmann::json::object(),
         "command read_pdf_file missing required key path"},
        {"hash_pdf_file", nlohmann::json("a.pdf"), "command hash_pdf_file missing required key path"},
        {"read_pdf_file", nlohmann::json{{"path", 7}},
         "invalid args `path` for command `read_pdf_file`: invalid type: number, expected a "
         "string"},
        {"save_pdf_file", nlohmann::json::object(), "command save_pdf_file missing required key path"},
        {"save_pdf_file", nlohmann::json{{"path", "a.pdf"}},
         "command save_pdf_file missing required key dataBase64"},
        {"save_bytes_file", nlohmann::json{{"path", "a.csv"}, {"dataBase64", nullptr}},
         "invalid args `dataBase64` for command `save_bytes_file`: invalid type: null, expected a "
         "string"},
        {"save_bytes_file", nlohmann::json{{"path", {{"x", 1}}}, {"dataBase64", 1}},
         "invalid args `path` for command `save_bytes_file`: invalid type: object, expected a "
         "string"},
        {"read_pdf_file", framework::Bytes{'a'},
         "command read_pdf_file expected a value for key path but the IPC call used a bytes "
         "payload"},
        // Text recognition takes `images` before `minText`, and a bad `minText` stops it before
        // any tile is counted.
        {"ocr_images", nlohmann::json{{"minText", -1}},
         "command ocr_images missing required key images"},
        {"ocr_images", nlohmann::json{{"images", {"iVBO", 1}}, {"minText", -1}},
         "invalid args `images` for command `ocr_images`: invalid type: number, expected a "
         "string"},
        {"ocr_images", nlohmann::json{{"images", nlohmann::json::array()}, {"minText", 0.5}},
         "invalid args `minText` for command `ocr_images`: invalid type: floating-point number "
         "`0.5`, expected an unsigned 32-bit integer"},
        {"ocr_images", nlohmann::json{{"images", nlohmann::json::array()}, {"minText", nullptr}},
         "OCR was asked to read no images."},
    };
    // A fresh app without setup_app is enough, since every case fails on its arguments or in the
    // command body before any registered state is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        FakeApp app;
        EXPECT_EQ(error_of(dispatch(app, c.command, c.payload)), c.message);
    }
}

// Gives each test its own empty folder under /tmp and removes it afterwards.
class DispatcherFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/ardel-dispatch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const char* name) const { return folder_ + "/" + name; }
    std::string folder_;
};

// Replies: raw bytes for a read, an object for a hash, the number of bytes for a save; an
// extra key is ignored.
TEST_F(DispatcherFiles, RepliesCarryTheirOwnForms) {
    FakeApp app;
    const std::string drawing = path("A.PDF");
    // 2,048 bytes whose first is NUL, so the content cannot pass as text and must come back byte
    // for byte.
    std::string content(2048, 'x');
    content[0] = '\0';
    { std::ofstream(drawing, std::ios::binary) << content; }

    // The extra `tab` key does not upset argument checking.
    Call read = dispatch(app, "read_pdf_file", nlohmann::json{{"path", drawing}, {"tab", 3}});
    ASSERT_TRUE(read.reply && read.reply->has_value());
    // A drawing's bytes are answered in a sealed shared file, handed on as it is.
    const auto* shared = std::get_if<framework::SharedBytes>(&**read.reply);
    ASSERT_NE(shared, nullptr);
    // The shared bytes are copied out and compared with the whole file written above.
    EXPECT_EQ(framework::copy_shared_bytes(*shared), framework::Bytes(content.begin(), content.end()));

    // 1,536 bytes of zeros, which a canonical encoder writes as 2,048 "A"; the digest is
    // `head -c 1536 /dev/zero | sha256sum`.
    Call saved = dispatch(app, "save_pdf_file",
                          nlohmann::json{{"path", drawing}, {"dataBase64", std::string(2048, 'A')}});
    // The save answers the decoded length: 2,048 base64 characters make 512 groups of 4, each 3
    // bytes, so 1,536.
    EXPECT_EQ(json_of(saved), 1536);
    nlohmann::json hash = json_of(dispatch(app, "hash_pdf_file", nlohmann::json{{"path", drawing}}));
    // A size of 1,536 rather than 2,048 shows the save replaced the earlier file whole instead of
    // writing over its start.
    EXPECT_EQ(hash, (nlohmann::json{
                        {"sha256", "80422bc3d307b4a25bdafcc84ac7fb01cb55a09810e8b0f37bb12e0edb5c48ca"},
                        {"size", 1536}}));

    // Four base64 characters with one padding "=" decode to 3 - 1 = 2 bytes, which is the reply.
    EXPECT_EQ(json_of(dispatch(app, "save_bytes_file",
                               nlohmann::json{{"path", path("notes")}, {"dataBase64", "aGk="}})),
              2);
    // A missing file is reported with the system's error text and number.
    EXPECT_EQ(error_of(dispatch(app, "read_pdf_file", nlohmann::json{{"path", path("gone.pdf")}})),
              "cannot stat file: No such file or directory (os error 2)");
}

// Every name of the table is handled: the inline commands answer at once (here with an
// argument failure or a value), the dialog commands start a task that shows a dialog, and text
// recognition starts a task that answers (here that its images are missing).
TEST(Dispatcher, EveryTableNameIsHandled) {
    // These two commands answer only once a dialog closes, so they get their own checks.
    const std::set<std::string_view> dialogs = {"pick_pdf_file", "pick_save_path"};
    // The table's size is pinned, so adding or removing a command has to be reflected here.
    EXPECT_EQ(command_names().size(), 9u);
    for (std::string_view name : command_names()) {
        SCOPED_TRACE(name);
        FakeApp app;
        start(app, {"ardel"});
        // One payload for all commands, carrying the keys the dialog commands read; it lacks
        // `images`, which is why text recognition fails.
        Call call = dispatch(app, std::string(name),
                             nlohmann::json{{"suggestedName", "a.csv"}, {"extension", "csv"}});
        EXPECT_EQ(call.outcome, Dispatch::handled);
        // Every handled command takes the reply sender, whether it answers now or later.
        EXPECT_FALSE(call.reply_left);
        if (dialogs.contains(name)) {
            // The fake's spawn runs its work at once, so the dialog is already queued when
            // dispatch returns.
            EXPECT_EQ(app.spawned, 1);
            EXPECT_EQ(app.dialogs.size(), 1u);
            EXPECT_FALSE(call.reply.has_value());  // answered when the dialog closes
        } else if (name == "ocr_images") {
            // The text recognition task runs inside spawn and answers before dispatch returns.
            EXPECT_EQ(app.spawned, 1);
            EXPECT_EQ(error_of(call), "command ocr_images missing required key images");
        } else {
            // Inline commands answer on the calling thread without spawning.
            EXPECT_EQ(app.spawned, 0);
            EXPECT_TRUE(call.reply.has_value());
        }
    }
}

}  // namespace
}  // namespace ardel::desktop
