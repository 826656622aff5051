/*
 * Builds the application's static configuration: product identity, the one "main" window
 * definition, grants, an asset-table pointer, an address rule and the default icon. The icon is
 * drawn procedurally once and shared for the life of the process. run_on_thread_with_stack runs a
 * function on a new thread with a chosen stack size and blocks until it ends.
 */
#include "shell/app_context.hpp"

#include <pthread.h>

#include <array>
#include <cmath>
#include <cstring>

#include "lib/app_info.hpp"
#include "support/text.hpp"

namespace tw::shell {

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.product_name = PRODUCT_NAME;
  ctx.version = APP_VERSION;
  ctx.identifier = APP_IDENTIFIER;
  ctx.product = {PRODUCT_NAME, APP_VERSION, PRODUCT_DESCRIPTION, "tidewell-app", "Tidewell"};
  WindowDefinition main;
  main.label = "main";
  main.title = MAIN_WINDOW_TITLE;
  main.url = std::string(APP_ORIGIN) + "/";
  main.width = 908;
  main.height = 688;
  main.min_width = 820;
  main.min_height = 620;
  main.center = true;
  main.decorations = false;
  main.transparent = true;
  main.resizable = true;
  main.file_drop = true;
  ctx.windows.push_back(std::move(main));
  ctx.grants = grant_table();
  // Only the pointer is kept, so the asset table must outlive the context.
  ctx.assets = &assets;
  ctx.shell_open_rule = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  ctx.icon_rgba = default_icon_rgba();
  return ctx;
}

namespace {
// A wave-blue disc with a light crest, drawn once.
std::array<unsigned char, 16 * 16 * 4> draw_icon() {
  std::array<unsigned char, 16 * 16 * 4> px{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Distance from the pixel's centre to the icon's centre; pixel (0,0) is about 10.6 away and
      // stays transparent.
      double dx = x + 0.5 - 8, dy = y + 0.5 - 8;
      double d = std::sqrt(dx * dx + dy * dy);
      unsigned char* p = &px[(y * 16 + x) * 4];
      if (d > 7.5) continue;  // transparent outside the disc
      // Alpha fades linearly over the outer pixel: at d=7.0 it is 0.5, stored as 128.
      double alpha = d > 6.5 ? 7.5 - d : 1.0;
      // The crest: a sine band across the middle.
      double crest = 8.5 + 2.0 * std::sin((x + 0.5) / 16.0 * 2 * M_PI);
      bool wave = std::fabs(y + 0.5 - crest) < 1.2;
      p[0] = wave ? 0xE6 : 0x1E;
      p[1] = wave ? 0xF4 : 0x7B;
      p[2] = wave ? 0xFF : 0xD8;
      p[3] = static_cast<unsigned char>(std::lround(alpha * 255));
    }
  }
  return px;
}

struct ThreadJob {
  const std::function<void()>* fn;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  (*job->fn)();
  return nullptr;
}
}  // namespace

std::span<const unsigned char> default_icon_rgba() {
  // The static is initialised once, even across threads, so the returned span stays valid for the
  // whole process.
  static const auto pixels = draw_icon();
  return pixels;
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(os_error_text(e));
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(os_error_text(e));
  }
  // The job lives on this stack; that is sound only because the thread is joined before returning.
  ThreadJob job{&fn};
  pthread_t thread;
  int e = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(os_error_text(e));
  if (name) {
    // Linux thread names hold at most 15 characters plus NUL, so longer names are cut.
    char short_name[16] = {};
    std::strncpy(short_name, name, sizeof short_name - 1);
    pthread_setname_np(thread, short_name);
  }
  // Waits for fn to finish, which makes this a synchronous call on a larger stack.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tw::shell
