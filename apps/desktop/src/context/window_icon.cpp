// Decoding the compiled-in window icon.
#include "context/window_icon.h"

#include <cstdio>

namespace ardel::desktop {

WindowIcon load_window_icon(std::span<const std::uint8_t> png) {
    // The loader accepts only PNG. An empty input counts as failure without any write.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // The write feeds the bytes, and the close finishes decoding. Both must succeed before a
    // pixbuf is taken.
    bool ok = loader && !png.empty() &&
              gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    WindowIcon icon;
    if (ok) {
        // The pixbuf belongs to the loader, which is unreferenced below. The extra reference keeps
        // it alive, and the shared_ptr releases it with g_object_unref.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
            icon.reset(GDK_PIXBUF(g_object_ref(pixbuf)), g_object_unref);
    } else if (loader) {
        gdk_pixbuf_loader_close(loader, nullptr);  // after a failed write; its error is moot
    }
    // The warning is printed whenever no icon results, including a successful close that left no
    // pixbuf.
    if (!icon)
        std::fprintf(stderr, "ardel: warning: the window icon could not be loaded (%s); the "
                             "window has no icon\n",
                     error ? error->message : "no image");
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    return icon;
}

}  // namespace ardel::desktop
