#include <cctype>
#include <filesystem>
#include <memory>

#include "platform/file_dialog.h"
#include "platform/folders.h"
#include "platform/gtk_windows_linux.h"

namespace platform {
namespace {

// "mp4" → "*.[mM][pP]4": GTK 3 patterns match case-sensitively.
std::string any_case_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

struct Pending {
    GtkFileChooserNative* dialog;
    std::function<void(lib::Result<std::vector<std::string>>)> done;
};

}  // namespace

std::filesystem::path dialog_folder(const FileDialogOptions& options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!options.default_path.empty()) {
        const fs::path path(options.default_path);
        if (fs::is_directory(path, ec)) return path;
        if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) return path.parent_path();
    }
    if (!options.save) return {};
    if (const auto documents = user_dir(UserDir::Documents); documents && fs::is_directory(*documents, ec))
        return *documents;
    return home_dir().value_or(fs::path());
}

void file_dialog(const std::string& parent_label, const FileDialogOptions& options,
                 std::function<void(lib::Result<std::vector<std::string>>)> done) {
    const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                               gtk_window_of(parent_label), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
    if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(f, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, f);
    }
    if (const auto folder = dialog_folder(options); !folder.empty())
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (!options.default_path.empty()) {
        const std::filesystem::path path(options.default_path);
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            if (options.save && path.has_filename())
                gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
            else if (std::filesystem::exists(path, ec))
                gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }
    auto* pending = new Pending{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         std::vector<std::string> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                             for (GSList* it = files; it; it = it->next) {
                                 paths.emplace_back(static_cast<char*>(it->data));
                                 g_free(it->data);
                             }
                             g_slist_free(files);
                         }
                         p->done(std::move(paths));
                         g_object_unref(p->dialog);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace platform
