// Tests of the second start's hand-over against the fake framework.
#include "main/second_start.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "fake_app.h"
#include "main/launch_inputs.h"
#include "main/setup_app.h"

namespace ardel::desktop {
namespace {

using testing::FakeApp;
using testing::SentEvent;

TEST(SecondStart, EventsThenFocus) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<SentEvent> events;
    };
    const Case cases[] = {
        {"no arguments: no event", {"ardel"}, {}},
        {"one drawing of three candidates",
         {"ardel", "plan.PDF", "-opt.pdf", "notes.txt"},
         {{"open-pdf", {"plan.PDF"}}}},
        {"only the first of two links; capitals are no link",
         {"ardel", "ARDEL://no", "ardel://one", "ardel://two"},
         {{"open-share-link", "ardel://one"}}},
        {"a link ending in .pdf: drawing first, then link",
         {"ardel", "ardel://open?url=a.pdf"},
         {{"open-pdf", {"ardel://open?url=a.pdf"}}, {"open-share-link", "ardel://open?url=a.pdf"}}},
        {"relative paths as typed", {"ardel", "../x.pdf"}, {{"open-pdf", {"../x.pdf"}}}},
        {"everything at once: drawings in order, then the first lower-case link",
         {"ardel", "A.PDF", "-x.pdf", "ARDEL://caps.pdf", "ardel://open?url=1", "rel/b.pdf",
          "notes.txt", "ardel://open?url=2"},
         {{"open-pdf", {"A.PDF", "ARDEL://caps.pdf", "rel/b.pdf"}},
          {"open-share-link", "ardel://open?url=1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp app;
        app.arguments = {"ardel"};
        setup_app(app);
        // Drops whatever setup_app sent, so only the second start's events are compared.
        app.events.clear();
        // The different working directory is not joined onto relative paths; "../x.pdf" arrives as
        // typed.
        on_second_instance(app, c.arguments, "/somewhere/else");
        EXPECT_EQ(app.events, c.events);
        // The focus request goes to "main" once even in the case that sends no event.
        EXPECT_EQ(app.focus_requests, std::vector<std::string>{"main"});
        // The launch files are never refilled by a second start.
        EXPECT_EQ(app.state().get<LaunchFiles>()->take(), std::vector<std::string>{});
    }
}

// The first start's stored link is replaced by the second start's, and take returns the newer one.
TEST(SecondStart, LinkIsStoredBeforeItIsSentAndReplacesAnUntakenOne) {
    FakeApp app;
    app.arguments = {"ardel", "ardel://first"};
    setup_app(app);
    on_second_instance(app, {"ardel", "ardel://second"}, "/");
    EXPECT_EQ(app.state().get<PendingDeepLink>()->take(), "ardel://second");
}

// With no window and no setup_app, both the drawing and the link event still go out. Focusing is
// skipped, so sending depends neither on the main window nor on setup.
TEST(SecondStart, NoMainWindowStillSendsTheEvents) {
    FakeApp app;
    app.window_labels = {};
    on_second_instance(app, {"ardel", "a.pdf", "ardel://x"}, "/");
    EXPECT_EQ(app.events.size(), 2u);
    EXPECT_TRUE(app.focus_requests.empty());
}

TEST(SecondStart, FailedMarkLeavesTheValueButStillSends) {
    FakeApp app;
    app.arguments = {"ardel", "ardel://kept"};
    setup_app(app);
    auto pending = app.state().get<PendingDeepLink>();
    try {
        auto guard = pending->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    handle_deep_link(app, "ardel://new");
    EXPECT_EQ(app.events, (std::vector<SentEvent>{{"open-share-link", "ardel://new"}}));
    EXPECT_EQ(pending->lock().value(), "ardel://kept");
}

// Deliveries of the deep-link facility reach on_deep_link_urls through the subscription that
// setup_app makes.
class DeepLinkDelivery : public ::testing::Test {
  protected:
    // Each test starts with the start's link already stored and no leftover events, so assertions
    // see only the delivery under test.
    void SetUp() override {
        app.arguments = {"ardel", "ardel://from-start"};
        setup_app(app);
        app.events.clear();
    }
    // take hands the stored link out once; the second take in the first test returns nullopt.
    std::optional<std::string> pending() { return app.state().get<PendingDeepLink>()->take(); }
    FakeApp app;
};

// The payload is a JSON array of URLs, each sent in its serialized form: the space becomes %20 and
// the bare host gains a trailing '/'. The stored link ends as the last one delivered.
TEST_F(DeepLinkDelivery, EachUrlIsStoredAndSentSerializedInOrder) {
    app.deliver_deep_links(R"(["ardel://open?url=https://x.example/s/a b", "https://y.example"])");
    EXPECT_EQ(app.events, (std::vector<SentEvent>{
                              {"open-share-link", "ardel://open?url=https://x.example/s/a%20b"},
                              {"open-share-link", "https://y.example/"}}));
    EXPECT_EQ(pending(), "https://y.example/");
    EXPECT_EQ(pending(), std::nullopt);  // taken once
}

// Each payload is dropped whole: a non-URL or non-string element, text after the array, a
// non-array, malformed JSON, a bare URL, the empty text and the empty array. None sends anything
// or touches the stored link.
TEST_F(DeepLinkDelivery, APayloadThatIsNotAllUrlsIsDroppedWhole) {
    const char* payloads[] = {
        R"(["ardel://open?url=1", "not a url"])",
        R"(["ardel://open?url=1", 5])",
        R"(["ardel://open?url=1", null])",
        R"(["ardel://open?url=1", ["ardel://nested"]])",
        R"(["ardel://open?url=1"] trailing)",
        R"(["ardel://open?url=1"],)",
        R"({"url": "ardel://open?url=1"})",
        R"("ardel://open?url=1")",
        R"(["ardel://open?url=1")",
        "ardel://open?url=1",
        "",
        "[]",
    };
    for (const char* payload : payloads) {
        SCOPED_TRACE(payload);
        on_deep_link_urls(app, payload);
        EXPECT_TRUE(app.events.empty());
    }
    // The link from the start is still there, untouched.
    EXPECT_EQ(pending(), "ardel://from-start");
}

// Spaces, newlines, tabs and carriage returns around and inside the array are accepted.
TEST_F(DeepLinkDelivery, WhiteSpaceAroundTheArrayIsAllowed) {
    on_deep_link_urls(app, " \n[ \"ardel://open?url=1\" ]\t\r\n ");
    EXPECT_EQ(app.events, (std::vector<SentEvent>{{"open-share-link", "ardel://open?url=1"}}));
}

// Before setup_app no PendingDeepLink is registered, so get returns null. The link is still sent
// as an event.
TEST(DeepLinks, ArriveBeforeSetupAreSentButNotStored) {
    FakeApp app;
    on_deep_link_urls(app, R"(["ardel://early"])");
    EXPECT_EQ(app.events, (std::vector<SentEvent>{{"open-share-link", "ardel://early"}}));
    EXPECT_EQ(app.state().get<PendingDeepLink>(), nullptr);
}

}  // namespace
}  // namespace ardel::desktop
