/*
 * Each dialog is built by open_file or open_message and registered by show. It ends through
 * on_response, from a button or from answer(), and then on_destroy. A heap Job is the signal data
 * of both handlers. on_response turns the response into JSON for done and clears it. on_destroy
 * drops the OpenDialog entry from open_, answers as cancelled if done is still set, and frees the
 * Job. So done runs once per dialog, and open_ lists exactly the dialogs whose widget still
 * exists.
 */
#include "shell/dialogs.hpp"

#include <algorithm>

namespace tw::shell {

using nlohmann::json;

// State shared by the two signal handlers, one per dialog; only on_destroy deletes it, so nothing
// may touch it once the widget is destroyed.
struct Dialogs::Job {
  Dialogs* owner;
  DialogDone done;
  std::string kind;  // "open" for a chooser, else the message dialog's kind
  bool multiple = false;
  std::uint64_t id = 0;
  // Paths chosen through answer() (tests), taken instead of the chooser's own selection.
  std::optional<std::vector<std::string>> forced_paths;
};

namespace {

// Any level other than "warning" or "error", an empty one included, shows as information.
GtkMessageType message_type(const std::string& level) {
  if (level == "warning") return GTK_MESSAGE_WARNING;
  if (level == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

}  // namespace

void Dialogs::on_response(GtkDialog* d, gint response, gpointer data) {
  auto* job = static_cast<Job*>(data);
  bool accepted = response == GTK_RESPONSE_ACCEPT;
  json result = nullptr;
  // Only accept counts as accepted; closing the window or cancelling makes a chooser answer null
  // and an "ask" or "confirm" answer false, while "message" always answers null.
  if (job->kind == "open") {
    if (accepted && job->forced_paths) {
      json list = *job->forced_paths;
      result = job->multiple ? list : list[0];
    } else if (accepted) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
      json list = json::array();
      for (GSList* f = files; f; f = f->next) {
        // Each filename is a newly allocated string: it is copied into the JSON and freed, and the
        // list itself is freed after the loop.
        list.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      // A single-choice chooser with nothing selected answers null, not an empty array.
      if (job->multiple) result = list;
      else if (!list.empty()) result = list[0];
    }
  } else if (job->kind != "message") {
    result = accepted;
  }
  if (job->done) job->done(std::move(result));
  // Cleared because the destroy on the next line runs on_destroy, which would otherwise answer a
  // second time.
  job->done = nullptr;
  gtk_widget_destroy(GTK_WIDGET(d));
}

// Also when the dialog goes with its window: the page's call ends as cancelled.
void Dialogs::on_destroy(GtkWidget*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  std::erase_if(job->owner->open_, [&](const OpenDialog& d) { return d.id == job->id; });
  if (job->done) job->done(job->kind == "ask" || job->kind == "confirm" ? json(false) : json(nullptr));
  delete job;
}

void Dialogs::open_file(GtkWindow* parent, const FileDialogRequest& request, DialogDone done) {
  auto* job = new Job{this, std::move(done), "open", request.multiple, 0, std::nullopt};
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), parent, request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request.multiple);
  const std::string& start = request.default_path;
  if (!start.empty()) {
    // A default path naming an existing folder opens the chooser there; anything else, including a
    // path that does not exist, is preselected as a file.
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    else gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), start.c_str());
  }
  // Only the OpenDialog kind tells folders from files; the Job keeps "open" for both, which is
  // what on_response branches on.
  show(dialog, OpenDialog{0, request.directory ? "folder" : "file", request.title, "", nullptr}, job);
}

void Dialogs::open_message(GtkWindow* parent, const MessageDialogRequest& request, DialogDone done) {
  auto* job = new Job{this, std::move(done), request.kind, false, 0, std::nullopt};
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(request.level),
                                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  if (request.kind == "message") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_ACCEPT);
  } else if (request.kind == "ask") {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "否", GTK_RESPONSE_CANCEL, "是", GTK_RESPONSE_ACCEPT, nullptr);
  } else {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_ACCEPT, nullptr);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  show(dialog, OpenDialog{0, request.kind, request.title, request.message, nullptr}, job);
}

void Dialogs::show(GtkWidget* dialog, OpenDialog info, Job* job) {
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  info.widget = dialog;
  // Ids start at 1 and only grow, so 0 is never an id and an id is never reused.
  info.id = next_id_++;
  open_.push_back(info);
  job->id = info.id;
  g_object_set_data(G_OBJECT(dialog), "tw-dialog-job", job);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), job);
  gtk_widget_show_all(dialog);
}

std::expected<void, std::string> Dialogs::answer(std::uint64_t id, bool accept, const std::vector<std::string>& paths) {
  auto it = std::ranges::find_if(open_, [&](const OpenDialog& d) { return d.id == id; });
  if (it == open_.end()) return std::unexpected("no such dialog");
  GtkWidget* w = it->widget;
  if (accept && GTK_IS_FILE_CHOOSER(w)) {
    if (paths.empty()) return std::unexpected("a file dialog needs a path to accept");
    auto* job = static_cast<Job*>(g_object_get_data(G_OBJECT(w), "tw-dialog-job"));
    if (paths.size() > 1 && !job->multiple) return std::unexpected("the dialog takes one path");
    job->forced_paths = paths;
    // The chooser would refuse an accept without its own selection; answer directly.
    on_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT, job);
    return {};
  }
  gtk_dialog_response(GTK_DIALOG(w), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  return {};
}

}  // namespace tw::shell
