// Tests of the framework's operation table against the permission list, and of the path
// operations.
#include <gtest/gtest.h>

#include <set>

#include "context/permissions.h"
#include "framework/operation_handlers.h"
#include "framework/operations.h"
#include "framework/page_paths.h"

namespace ardel::framework {
namespace {

TEST(Operations, TheTableNamesEveryGrantedOperationOnceAndNothingUngranted) {
    std::set<std::string_view> granted(desktop::granted_operations().begin(),
                                       desktop::granted_operations().end());
    std::set<std::string_view> named;
    for (const Operation& operation : operations()) {
        EXPECT_TRUE(named.insert(operation.name).second) << "twice: " << operation.name;
        // The channel fetch operation is the one table entry allowed without a grant; every other
        // name must appear in the granted list.
        EXPECT_TRUE(granted.contains(operation.name) || operation.name == kChannelFetch)
            << "not granted: " << operation.name;
        // Every entry, granted or not, must also pass is_area_operation.
        EXPECT_TRUE(is_area_operation(operation.name)) << operation.name;
    }
    // This is the reverse check: a granted name with no table entry fails with "no handler".
    for (std::string_view name : granted) EXPECT_TRUE(named.contains(name)) << "no handler: " << name;
}

TEST(Operations, TheOperationsThePageReliesOnAreCarriedOut) {
    const std::set<std::string_view> relied_on = {
        "event.listen", "event.unlisten", "window.set_title", "window.close", "window.destroy",
        "menu.new", "menu.set_as_window_menu", "resource.close", "updater.check",
        "updater.download_and_install", "process.restart"};
    for (const Operation& operation : operations()) {
        // Only entries whose names are in relied_on are checked, so a relied-on name absent from
        // the table is not caught by this loop.
        if (relied_on.contains(operation.name)) {
            EXPECT_NE(operation.handler, &ops::unsupported) << operation.name;
        }
    }
}

TEST(Paths, PartsOfAPath) {
    struct Case {
        const char* path;
        const char* base;
        const char* folder;
        const char* extension;
    };
    // A trailing slash is ignored, a path without a slash has "." as its folder, a leading-dot
    // name has no extension, only the last extension counts, and doubled slashes inside the folder
    // part stay as written.
    const Case cases[] = {
        {"/plans/A-101.pdf", "A-101.pdf", "/plans", "pdf"},
        {"plans/A-101.PDF/", "A-101.PDF", "plans", "PDF"},
        {"A-101", "A-101", ".", ""},
        {"/", "", "/", ""},
        {"/a", "a", "/", ""},
        {".profile", ".profile", ".", ""},
        {"a.tar.gz", "a.tar.gz", ".", "gz"},
        {"//srv//x.pdf", "x.pdf", "//srv", "pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_basename(c.path), c.base) << c.path;
        EXPECT_EQ(path_dirname(c.path), c.folder) << c.path;
        EXPECT_EQ(path_extname(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(path_basename("/plans/A-101.pdf", ".pdf"), "A-101");
    // A suffix that is the whole base name is not removed, so ".pdf" stays.
    EXPECT_EQ(path_basename("/plans/.pdf", ".pdf"), ".pdf");
    EXPECT_TRUE(path_is_absolute("/a"));
    EXPECT_FALSE(path_is_absolute("a/b"));
}

TEST(Paths, NormaliseJoinResolve) {
    struct Case {
        const char* path;
        const char* normal;
    };
    // An empty path gives ".". A relative path keeps ".." parts that have nothing before them to
    // cancel, while an absolute path cannot climb above "/".
    const Case cases[] = {
        {"", "."},           {".", "."},          {"a//b/./c/", "a/b/c"},
        {"a/../..", ".."},   {"../a/../b", "../b"}, {"/../a", "/a"},
        {"/a/b/../../..", "/"}, {"a/b/..", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_normalize(c.path), c.normal) << c.path;
    // Empty parts are skipped, and ".." cancels "plans", which leaves "sheets/A.pdf".
    EXPECT_EQ(path_join({"plans", "", "..", "sheets", "A.pdf"}), "sheets/A.pdf");
    EXPECT_EQ(path_join({"/srv", "drawings/"}), "/srv/drawings");
    EXPECT_EQ(path_resolve({"a", "b"}, "/home/x"), "/home/x/a/b");
    // An absolute part restarts resolution, so "a" is dropped. With no parts at all, the base
    // "/home/x" is returned unchanged.
    EXPECT_EQ(path_resolve({"a", "/srv", "b"}, "/home/x"), "/srv/b");
    EXPECT_EQ(path_resolve({}, "/home/x"), "/home/x");
}

TEST(Paths, BaseFolders) {
    auto data = resolve_directory("app_data", "recents.json", "com.quorvex.studio", "/opt/ardel");
    ASSERT_TRUE(data.has_value()) << data.error();
    // The app_data path ends in a folder named by the identifier, followed by the requested name.
    EXPECT_TRUE(data->ends_with("/com.quorvex.studio/recents.json")) << *data;
    EXPECT_EQ(resolve_directory("resource", "ocr", "id", "/opt/ardel/bin").value_or(""),
              "/opt/ardel/bin/ocr");
    EXPECT_EQ(resolve_directory("resource", std::nullopt, "id", "/opt/ardel/bin").value_or(""),
              "/opt/ardel/bin");
    // Paths that climb out after normalising, absolute paths, and ".." itself are all refused. The
    // message names the base and repeats the given path.
    for (const char* climbing : {"../x", "a/../../x", "/etc/passwd", ".."}) {
        auto out = resolve_directory("app_data", climbing, "id", "/p");
        ASSERT_FALSE(out.has_value()) << climbing;
        EXPECT_EQ(out.error(), "the path must stay inside the app_data folder: " +
                                   std::string(climbing));
    }
    EXPECT_EQ(resolve_directory("nowhere", std::nullopt, "id", "/p").error(),
              "unknown base folder: nowhere");
}

}  // namespace
}  // namespace ardel::framework
