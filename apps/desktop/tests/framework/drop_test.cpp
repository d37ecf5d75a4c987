// A dropped "text/uri-list" becomes local file paths.
#include "framework/drop.h"

#include <gtest/gtest.h>

namespace ardel::framework {
namespace {

using namespace std::string_literals;

// The expected list keeps the input order and drops only the web address, the file on another host
// and the text that is not a URI.
TEST(FileDrop, LocalPathsOfAUriList) {
    // The machine's own host name counts as local, like an empty host and localhost, so this URI
    // has to be built at run time.
    const std::string here = "file://"s + g_get_host_name() + "/d/c.pdf";
    // Escapes decode to raw bytes: %FF stays the single byte 0xFF with no replacement, and %C3%A9
    // gives the two bytes of é.
    EXPECT_EQ(local_paths_of_uris({"file:///d/Plan%20A.PDF", "https://x.example/a.pdf",
                                   "file://localhost/d/b.pdf", "file://elsewhere.example/d/x.pdf",
                                   here, "file:///d/%FF.pdf", "file:///-rev.pdf", "not a uri",
                                   "file:///d/%C3%A9.pdf"}),
              (std::vector<std::string>{"/d/Plan A.PDF", "/d/b.pdf", "/d/c.pdf", "/d/\xFF.pdf",
                                        "/-rev.pdf", "/d/\xC3\xA9.pdf"}));
    EXPECT_TRUE(local_paths_of_uris({}).empty());
}

}  // namespace
}  // namespace ardel::framework
