// Tests of files dropped on the webview against the fake framework.
#include "main/dropped_files.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace ardel::desktop {
namespace {

using framework::DragDropEvent;
using testing::FakeApp;
using testing::SentEvent;
using namespace std::string_literals;

// Only a `dropped` event sends anything; paths are matched by a case-insensitive .pdf ending on
// the name alone, order and duplicates are kept, paths the case marks as not UTF-8 are skipped,
// and a drop without any PDF sends no event.
TEST(DroppedFiles, OnlyDropsOfPdfPathsSendOpenPdf) {
    using Kind = DragDropEvent::Kind;
    struct Case {
        const char* what;
        Kind kind;
        std::vector<std::string> paths;
        std::vector<SentEvent> events;
    };
    const Case cases[] = {
        {"mixed files: the PDFs as dropped, in order",
         Kind::dropped,
         {"/d/Plan.PdF", "/d/notes.txt", "/d/b.pdf"},
         {{"open-pdf", {"/d/Plan.PdF", "/d/b.pdf"}}}},
        {"only a text file", Kind::dropped, {"/d/notes.txt"}, {}},
        {"a folder named x.pdf counts by its name",
         Kind::dropped,
         {"/d/x.pdf"},
         {{"open-pdf", {"/d/x.pdf"}}}},
        {"a leading hyphen is kept",
         Kind::dropped,
         {"-rev.PDF", "/d/-a.pdf"},
         {{"open-pdf", {"-rev.PDF", "/d/-a.pdf"}}}},
        {"not UTF-8: skipped, the rest still sent",
         Kind::dropped,
         {"/d/\xFF\xFE.pdf"s, "/d/ok.pdf", "/d/\xC3\xA9t\xC3\xA9.PDF"},
         {{"open-pdf", {"/d/ok.pdf", "/d/\xC3\xA9t\xC3\xA9.PDF"}}}},
        {"duplicates kept",
         Kind::dropped,
         {"/a.pdf", "/a.pdf"},
         {{"open-pdf", {"/a.pdf", "/a.pdf"}}}},
        {"nothing dropped", Kind::dropped, {}, {}},
        {"drag entered", Kind::entered, {"/d/a.pdf"}, {}},
        {"dragged over", Kind::over, {"/d/a.pdf"}, {}},
        {"drag left without a drop", Kind::left, {"/d/a.pdf"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp app;
        // The window label "main" and the drop position 10, 20 are the same in every case; only
        // kind and paths vary.
        on_webview_drop(app, "main", DragDropEvent{c.kind, c.paths, 10, 20});
        EXPECT_EQ(app.events, c.events);
        // No case asks for focus, not even a drop that opens PDFs.
        EXPECT_TRUE(app.focus_requests.empty());
    }
}

}  // namespace
}  // namespace ardel::desktop
