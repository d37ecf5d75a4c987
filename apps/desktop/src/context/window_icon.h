// The default window icon: the product icon compiled into the program, decoded when the
// context is built.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ardel::desktop {

using WindowIcon = std::shared_ptr<GdkPixbuf>;

// The product icon's 32 by 32 PNG, as compiled in.
std::span<const std::uint8_t> window_icon_png();

// Decodes `png`. When it cannot be decoded, writes a warning to standard error and returns no
// icon: the window then shows none.
WindowIcon load_window_icon(std::span<const std::uint8_t> png);

}  // namespace ardel::desktop
