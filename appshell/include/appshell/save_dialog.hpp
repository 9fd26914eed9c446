#pragma once
// The system's file-save dialog.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/app.hpp"

namespace tarvo::appshell {

struct SaveDialogOptions {
    std::string title;
    std::string suggested_name;           // preset file name
    std::string filter_name;              // one file-type filter, by name ...
    std::vector<std::string> extensions;  // ... listing these extensions (without dots, any case)
};

// Shows the dialog, owned by the window `owner_label` when there is one, and waits until the
// person closes it. Answers the chosen file as a URI, or none when the dialog was cancelled.
// No starting folder is set. Main thread (it runs a nested event loop).
std::optional<std::string> show_save_dialog(App& app, std::string_view owner_label,
                                            const SaveDialogOptions& options);

}  // namespace tarvo::appshell
