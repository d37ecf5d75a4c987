// Tests of the start-up hook against the fake framework.
#include "main/setup_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_app.h"
#include "main/launch_inputs.h"

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

// Each test gets a fresh temporary folder with "temp" and "tmp" subfolders for TEMP and TMP to
// point at, removed afterwards.
class SetupApp : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ardel-setup-test-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directory(folder_ / "temp");
        fs::create_directory(folder_ / "tmp");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Returns the launch log's text, or nullopt when the file cannot be opened. This tells "no log
    // written" apart from an empty log.
    std::optional<std::string> log_in(const fs::path& dir) {
        std::ifstream in(dir / "ardel-launch.log");
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Both values are registered, holding what the start's arguments say.
    void expect_values(FakeApp& app, const std::vector<std::string>& pdfs,
                       const std::optional<std::string>& link) {
        auto files = app.state().get<LaunchFiles>();
        auto pending = app.state().get<PendingDeepLink>();
        // Both values must have been registered by setup_app before their contents are compared.
        ASSERT_TRUE(files);
        ASSERT_TRUE(pending);
        EXPECT_EQ(files->take(), pdfs);
        EXPECT_EQ(pending->take(), link);
    }

    fs::path folder_;
};

// For a start with a drawing, a link and another file, the title is built from the version. The
// log lists argv and then the drawing candidates. Only A-101.pdf becomes a launch file, the link
// is held, and nothing is sent at start.
TEST_F(SetupApp, TitlesHoldsAndLogs) {
    FakeApp app;
    app.arguments = {"/opt/ardel", "A-101.pdf", "ardel://open?url=x", "notes.txt"};
    app.environment["TEMP"] = (folder_ / "temp").string();
    setup_app(app);
    EXPECT_EQ(app.titles["main"], "Ardel v0.8.3");
    EXPECT_EQ(log_in(folder_ / "temp"),
              "argv=[\"/opt/ardel\", \"A-101.pdf\", \"ardel://open?url=x\", \"notes.txt\"]\n"
              "cold_pdfs=[\"A-101.pdf\"]\n");
    expect_values(app, {"A-101.pdf"}, "ardel://open?url=x");
    EXPECT_TRUE(app.events.empty());
}

// The whole version text, pre-release and build parts included, goes into the title unchanged.
TEST_F(SetupApp, VersionWithPreReleaseAndBuild) {
    FakeApp app;
    app.version = "1.2.3-rc.1+7";
    setup_app(app);
    EXPECT_EQ(app.titles["main"], "Ardel v1.2.3-rc.1+7");
}

// With no arguments, the log still records argv and an empty candidate list, and both values are
// registered empty.
TEST_F(SetupApp, NoArgumentsGiveEmptyFilesAndNoLink) {
    FakeApp app;
    app.environment["TEMP"] = (folder_ / "temp").string();
    setup_app(app);
    EXPECT_EQ(log_in(folder_ / "temp"), "argv=[\"/usr/bin/ardel\"]\ncold_pdfs=[]\n");
    expect_values(app, {}, std::nullopt);
}

// Every way of losing the title or the log leaves the rest of start-up unchanged.
TEST_F(SetupApp, BestEffortSteps) {
    // Each case clears both logs and then varies one thing. The log goes to TEMP when that is a
    // usable folder, and to TMP when TEMP is unset or holds the \xff byte. A TEMP naming a missing
    // folder yields no log at all, even with TMP set.
    struct Case {
        const char* what;
        std::vector<std::string> windows;
        bool refuse_titles;
        std::map<std::string, std::string> env;
        const char* log_folder;  // where the log must be, or nullptr for nowhere
    };
    const std::string temp = (folder_ / "temp").string(), tmp = (folder_ / "tmp").string();
    const Case cases[] = {
        {"no main window", {}, false, {{"TEMP", temp}}, "temp"},
        {"a refused title", {"main"}, true, {{"TEMP", temp}}, "temp"},
        {"TMP when TEMP is unset", {"main"}, false, {{"TMP", tmp}}, "tmp"},
        {"TMP when TEMP is not text",
         {"main"},
         false,
         {{"TEMP", temp + "\xff"}, {"TMP", tmp}},
         "tmp"},
        {"neither variable", {"main"}, false, {}, nullptr},
        {"a folder that does not exist",
         {"main"},
         false,
         {{"TEMP", temp + "/gone"}, {"TMP", tmp}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder_ / "temp" / "ardel-launch.log");
        fs::remove(folder_ / "tmp" / "ardel-launch.log");
        FakeApp app;
        app.arguments = {"ardel", "x.pdf"};
        app.window_labels = c.windows;
        app.refuse_titles = c.refuse_titles;
        app.environment = c.env;
        setup_app(app);
        for (const char* dir : {"temp", "tmp"}) {
            // A log must exist in exactly the case's folder and in no other.
            bool expected = c.log_folder && std::string(c.log_folder) == dir;
            EXPECT_EQ(log_in(folder_ / dir).has_value(), expected) << dir;
        }
        // The missing folder named by TEMP is not created to hold the log.
        EXPECT_FALSE(fs::exists(folder_ / "temp" / "gone"));
        // Whatever was lost, x.pdf is still a launch file and no link is held.
        expect_values(app, {"x.pdf"}, std::nullopt);
    }
}

}  // namespace
}  // namespace ardel::desktop
