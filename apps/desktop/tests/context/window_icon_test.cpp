// Tests of the compiled-in window icon.
#include "context/window_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace ardel::desktop {
namespace {

// Checks load_window_icon on the PNG compiled into the program, which must decode silently to a 32
// by 32 pixbuf with an alpha channel. It also checks bytes that do not decode, which must give an
// empty icon and a warning on standard error.
TEST(WindowIcon, TheCompiledInIconIs32By32WithAlpha) {
    testing::internal::CaptureStderr();
    WindowIcon icon = load_window_icon(window_icon_png());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon.get()));
}

TEST(WindowIcon, AnIconThatDoesNotDecodeGivesNoneAndAWarning) {
    auto png = window_icon_png();
    const std::vector<std::vector<std::uint8_t>> broken = {
        {},
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
        std::vector<std::uint8_t>(png.begin(), png.begin() + 40),  // the header only
    };
    for (const auto& bytes : broken) {
        // Standard error is captured separately for each input, so each warning is checked on its
        // own.
        testing::internal::CaptureStderr();
        WindowIcon icon = load_window_icon(bytes);
        std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(icon) << bytes.size();
        EXPECT_TRUE(warning.starts_with("ardel: warning: the window icon could not be loaded"))
            << warning;
    }
}

}  // namespace
}  // namespace ardel::desktop
