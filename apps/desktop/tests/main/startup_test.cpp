// Tests of the start-up failures that end the program before its event loop runs.
#include "main/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;

// Builds the real context and then overwrites its identifier. The context step succeeds, and the
// application build later rejects the identifier.
std::expected<AppContext, std::string> with_identifier(FileStoreTables tables, std::string id) {
    auto context = build_context(std::move(tables));
    if (context) context->config.identifier = std::move(id);
    return context;
}

// Each failure writes its one line to standard error and ends with 101; no window, no title
// and no launch log come of it.
TEST(Startup, FailuresBeforeTheLoopEndWith101AndOneLine) {
    struct Case {
        const char* what;
        ContextBuilder make_context;
        std::string message;
    };
    // The cases cover a builder that returns an error, a builder that throws, and a failing
    // application build. The first two share the "context failed during its creation" prefix; the
    // third uses the "error while building" one.
    const Case cases[] = {
        {"the context cannot be built",
         [](FileStoreTables) -> std::expected<AppContext, std::string> {
             return std::unexpected(std::string("invalid semantic version \"0.8\""));
         },
         "the application context failed during its creation: invalid semantic version "
         "\"0.8\"\n"},
        {"the context work ends abnormally",
         [](FileStoreTables) -> std::expected<AppContext, std::string> {
             // The thrown text appears in the message, so run_ardel catches the exception rather
             // than letting it escape.
             throw std::runtime_error("no store");
         },
         "the application context failed during its creation: no store\n"},
        {"the application cannot be built",
         [](FileStoreTables tables) { return with_identifier(std::move(tables), "not an id"); },
         "error while building Ardel: invalid application identifier \"not an id\"\n"},
    };
    char pattern[] = "/tmp/ardel-startup-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path temp = pattern;
    // TEMP points at an empty folder, so any launch log written would break the is_empty check.
    setenv("TEMP", pattern, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writable char arrays, because argv needs char*, not string literals.
        char program[] = "ardel", drawing[] = "a.pdf";
        char* argv[] = {program, drawing, nullptr};
        ::testing::internal::CaptureStderr();
        int code = run_ardel(2, argv, c.make_context);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(code, 101);
        // The folder stays empty: every failure ends the run before the launch log is written.
        EXPECT_TRUE(fs::is_empty(temp));
    }
    unsetenv("TEMP");
    fs::remove_all(temp);
}

}  // namespace
}  // namespace ardel::desktop
