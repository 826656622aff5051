#pragma once
// The shell's built-in commands ("plugin:<plugin>|<command>") that have a counterpart here, one
// group per plugin. They run on the main thread after the grant check and work through the
// windows, dialogs and events units.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "shell/grants.hpp"

namespace tw::shell {

class Dialogs;
class Windows;
struct WindowRecord;

// Takes a command's answer once, on the main thread.
using BuiltinAnswer = std::function<void(CallResult)>;

class Builtins {
 public:
  Builtins(Windows& windows, Dialogs& dialogs, EventSink& events)
      : windows_(windows), dialogs_(dialogs), events_(events) {}

  void run(WindowRecord& from, const CallRoute& route, const nlohmann::json& args, BuiltinAnswer answer);

 private:
  using Json = nlohmann::json;
  void window(WindowRecord& from, const std::string& command, const Json& args, BuiltinAnswer answer);
  void webview(WindowRecord& from, const std::string& command, const Json& args, BuiltinAnswer answer);
  void dialog(WindowRecord& from, const std::string& command, const Json& args, BuiltinAnswer answer);
  void event(const std::string& command, const Json& args, BuiltinAnswer answer);
  static void app(const std::string& command, BuiltinAnswer answer);
  static void shell(const std::string& command, const Json& args, BuiltinAnswer answer);

  Windows& windows_;
  Dialogs& dialogs_;
  EventSink& events_;
};

}  // namespace tw::shell
