#pragma once
// Native dialogs a page waits on: file and folder choosers, messages and questions. Main thread only.
#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tw::shell {

// A native dialog the page is waiting on (listed for tests through the automation hook).
struct OpenDialog {
  std::uint64_t id = 0;
  std::string kind;  // "folder", "file", "message", "ask", "confirm"
  std::string title;
  std::string message;
  GtkWidget* widget = nullptr;
};

struct FileDialogRequest {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::string default_path;  // a folder to start in or a file to preselect; empty: none
};

struct MessageDialogRequest {
  std::string kind;   // "message" (one button), "ask" (yes/no) or "confirm" (cancel/ok)
  std::string title;
  std::string message;
  std::string level;  // "warning", "error", else information
};

// Called once with the dialog's answer: for a chooser the chosen path, the list of them (multiple)
// or null; null for "message"; whether it was accepted for "ask" and "confirm". A dialog that goes
// unanswered (its window closed) answers as cancelled.
using DialogDone = std::function<void(nlohmann::json answer)>;

class Dialogs {
 public:
  Dialogs() = default;
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  void open_file(GtkWindow* parent, const FileDialogRequest& request, DialogDone done);
  void open_message(GtkWindow* parent, const MessageDialogRequest& request, DialogDone done);
  // Open dialogs, oldest first.
  const std::vector<OpenDialog>& open() const { return open_; }
  // Ends one as the user would; a chooser accepts `paths` instead of its own selection.
  std::expected<void, std::string> answer(std::uint64_t id, bool accept, const std::vector<std::string>& paths);

 private:
  struct Job;
  void show(GtkWidget* dialog, OpenDialog info, Job* job);
  static void on_response(GtkDialog* dialog, gint response, gpointer job);
  static void on_destroy(GtkWidget* dialog, gpointer job);

  std::vector<OpenDialog> open_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tw::shell
