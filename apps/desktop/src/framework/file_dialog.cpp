// GtkFileChooserNative behind the framework's file dialog.
#include "framework/file_dialog.h"

#include <gtk/gtk.h>

#include <memory>

#include "framework/gobject_ptr.h"

namespace ardel::framework {
namespace {

using Done = std::move_only_function<void(std::optional<std::string>)>;

// This takes back the callback that show_native_file_dialog allocated. It is deleted when this
// returns, after being called.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    std::optional<std::string> path;
    // Any other response, such as cancel or close, leaves path empty. An accepted file with no
    // local path also gives nothing.
    if (response == GTK_RESPONSE_ACCEPT) {
        GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
        if (file) {
            GCharPtr chosen(g_file_get_path(file.get()));
            if (chosen) path = chosen.get();
        }
    }
    // The dialog answers once; it is let go here, as its owner.
    g_signal_handlers_disconnect_by_data(native, data);
    g_object_unref(native);
    (*done)(std::move(path));
}

}  // namespace

// Each letter becomes a bracket of its two cases, and other characters are kept. "tar.gz" gives
// "*.[tT][aA][rR].[gG][zZ]".
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
        if (lower != upper) {
            pattern += {'[', lower, upper, ']'};
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += {'[', c, ']'};
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void show_native_file_dialog(const FileDialog& dialog, Done done) {
    bool save = dialog.kind == FileDialog::Kind::save_file;
    // The dialog has no parent window and uses the default button labels.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        dialog.title.c_str(), nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    // Only local files can be chosen, so an accepted choice normally has a path for on_response.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
        // A copy never replaces a file the user did not confirm.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (dialog.file_name) gtk_file_chooser_set_current_name(chooser, dialog.file_name->c_str());
    }
    for (const FileDialogFilter& wanted : dialog.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions)
            gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
    // The callback is moved to the heap and passed as the signal's user data. on_response frees it
    // and drops the dialog's only reference held here.
    g_signal_connect(native, "response", G_CALLBACK(on_response),
                     std::make_unique<Done>(std::move(done)).release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace ardel::framework
