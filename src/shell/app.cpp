#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "commands/network/network.hpp"
#include "shell/shell.hpp"
#include "support/process.hpp"

namespace tw::shell {

namespace {

// How long a one-shot child may take to end on SIGTERM when the program closes.
constexpr std::chrono::milliseconds ONE_SHOT_STOP_GRACE{2000};

struct Ready {
  Shell* shell;
  RunOptions options;
};

// The set-up hook: makes the web view of "main" transparent; without "main" the program stops.
void setup_main_window(Shell& shell) {
  WindowRecord* main = shell.find("main");
  if (!main) fatal_exit("main window not found");
  make_webview_transparent(main->view);
}

gboolean on_ready(gpointer data) {
  auto* ready = static_cast<Ready*>(data);
  Shell& shell = *ready->shell;
  for (const auto& def : shell.context().windows) {
    if (auto made = shell.create_window_now(window_options(def)); !made) fatal_exit("Failed to setup app: " + made.error());
  }
  // The asset provider's own set-up has nothing to do; then the set-up hook.
  setup_main_window(shell);
  if (ready->options.on_ready) ready->options.on_ready(shell);
  delete ready;
  return G_SOURCE_REMOVE;
}

}  // namespace

bool has_gpu_render_node(const std::string& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

void run_app(const AssetTable& assets, RunOptions options) {
  // With no GPU, WebKit's painting through the software GL keeps large GL tile buffers (about 110 MiB
  // more on the home page) for no gain in speed: paint on the CPU instead. With a GPU nothing changes,
  // and a value the user set is kept. Set before any thread starts; the web processes inherit it.
  if (!has_gpu_render_node("/dev/dri")) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // Best effort: with the default limit the program still runs, only fewer calls can wait at once.
  if (auto raised = raise_open_file_limit(); !raised) std::fprintf(stderr, "open file limit unchanged: %s\n", raised.error().c_str());
  std::optional<AppContext> context;
  std::string failure;
  auto started = run_on_thread_with_stack(CONTEXT_STACK_BYTES, "tw-context", [&] {
    try {
      context.emplace(build_app_context(assets));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
  });
  if (!started) fatal_exit("unable to create thread with 8MiB stack: " + started.error());
  if (!context) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    fatal_exit("the generated context panicked during its creation");
  }

  // What a run closed mid-download left behind goes now (files another window is writing stay).
  remove_partial_downloads();

  if (!gtk_init_check(nullptr, nullptr))
    fatal_exit("error while running tidewell application: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");

  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context->icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                             nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  // Lives until the process ends; never destroyed, since worker threads may still use it.
  auto* shell = new Shell(*context);
  shell->init_web_context();
  shell->on_last_window_closed = [] { gtk_main_quit(); };
  g_idle_add(on_ready, new Ready{shell, std::move(options)});
  gtk_main();
  // The one-shot commands this program started (onboarding, health check, version checks) end
  // with it; the gateway, started detached, runs on.
  stop_children({}, ONE_SHOT_STOP_GRACE);
  shell->shutdown_web_context();
  remove_partial_downloads();
  exit_process(0);
}

}  // namespace tw::shell
