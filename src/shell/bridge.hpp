#pragma once
// The page side's counterpart: reads each call a page posts, decides whether the page is local,
// checks the grant, and sends the call to a built-in command or the dispatcher. Every answer
// goes back through the main queue, so events sent by a command reach the page before its answer.
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "lib/command.hpp"
#include "lib/dispatcher.hpp"
#include "shell/windows.hpp"

namespace tw::shell {

class Builtins;
class MainQueue;

// Told of each call as it arrives (before any check), and of each application command as it goes
// to the dispatcher and as its answer reaches the page (main thread).
struct BridgeHooks {
  std::function<void()> on_message;
  std::function<void(const std::string& name, const nlohmann::json& args)> on_command;
  std::function<void(const std::string& name, bool ok)> on_command_answered;
};

// Where the application's own commands (no "plugin:" prefix) go.
struct AppCommands {
  std::span<const CommandSpec> table;
  CommandEnv& env;       // must outlive every call
  TaskRunner& runner;
};

class Bridge final : public PageBridge {
 public:
  Bridge(MainQueue& queue, Builtins& builtins, AppCommands commands, BridgeHooks hooks);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::string script_for(std::string_view label) const override;
  void receive(WindowRecord& from, JSCValue* value, WebKitScriptMessageReply* reply) override;

 private:
  MainQueue& queue_;
  Builtins& builtins_;
  AppCommands commands_;
  BridgeHooks hooks_;
  const std::string token_;  // proves that a message comes from the injected script
};

}  // namespace tw::shell
