#pragma once
// Native open and save dialogs (GtkFileChooserNative).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogOptions {
    bool save = false;
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string default_path;  // a folder, or a file (its folder and, when saving, its name)
    std::vector<FileFilter> filters;
};

// The folder a dialog opens in: the named folder, or the named file's folder, when it exists; otherwise, for a
// save dialog, the user's Documents (else home), never the program's working folder; empty: the toolkit's choice.
std::filesystem::path dialog_folder(const FileDialogOptions& options);

// Chosen paths (empty when cancelled). `done` runs on the event-loop thread.
void file_dialog(const std::string& parent_label, const FileDialogOptions& options,
                 std::function<void(lib::Result<std::vector<std::string>>)> done);

}  // namespace platform
