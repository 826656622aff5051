// The built-in commands' table against what the shell grants and answers: the page's types are
// written from it, so each row must reach a body and nothing else may.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/automation_client.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/grants.hpp"

namespace tw::shell {
namespace {

using nlohmann::json;
using tw::test::AppUnderTest;

TEST(BuiltinTable, EveryRowIsGrantedToTheMainWindow) {
  for (const auto& row : BUILTIN_COMMANDS) {
    EXPECT_FALSE(lookup_grants(row.key, "main", "main", true).empty()) << row.key;
    auto route = decide_call(row.key, "main", true);
    ASSERT_TRUE(route) << row.key;
    EXPECT_EQ("plugin:" + route->plugin + "|" + route->command, row.key);
  }
  EXPECT_NE(find_builtin("plugin:window|minimize"), nullptr);
  EXPECT_EQ(find_builtin("plugin:window|minimze"), nullptr);
  EXPECT_EQ(find_builtin("plugin:menu|new"), nullptr);  // granted, no body
}

// Calls `key` from the page and waits for its answer, cancelling any dialog it opens meanwhile; null
// when none comes.
json answer_of(AppUnderTest& app, std::string_view key, const json& args) {
  app.eval("window.__answer = null; window.__TIDEWELL__.invoke(" + json(key).dump() + ", " + args.dump() +
           ").then((ok) => { window.__answer = { ok }; }, (error) => { window.__answer = { error }; }); return null");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    json answer = app.eval("return window.__answer");
    if (!answer.is_null()) return answer;
    for (const auto& d : app.request({{"op", "dialogs"}}).value("ok", json::array()))
      app.request({{"op", "answer_dialog"}, {"id", d["id"]}, {"accept", false}, {"paths", json::array()}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

TEST(BuiltinTable, TheShellAnswersExactlyItsRows) {
  REQUIRE_DISPLAY();
  AppUnderTest app;
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // A label no window has keeps the window commands from acting on the main window.
  const json args = {{"label", "no-such-window"}};
  for (const auto& grant : grant_table()) {
    auto route = decide_call(grant.key, "main", true);
    ASSERT_TRUE(route) << grant.key;
    const json not_found = {{"error", "Command " + route->command + " not found"}};
    json answer = answer_of(app, grant.key, args);
    ASSERT_FALSE(answer.is_null()) << grant.key << " was never answered";
    if (find_builtin(grant.key)) {
      EXPECT_NE(answer, not_found) << grant.key << " is in the table but has no body";
    } else {
      EXPECT_EQ(answer, not_found) << grant.key << " answers without a row in the table";
    }
  }
  EXPECT_TRUE(app.window("main")) << "a call in the sweep closed the main window";
}

}  // namespace
}  // namespace tw::shell
