#pragma once
// Events to local pages: each goes to every open window whose page is on the app origin, in
// window creation order, after everything queued on the main thread before it.
#include "lib/events.hpp"

namespace tw::shell {

class MainQueue;
class Windows;

class PageEvents final : public EventSink {
 public:
  PageEvents(MainQueue& queue, Windows& windows) : queue_(queue), windows_(windows) {}
  // From any thread.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  void deliver(const std::string& script);

  MainQueue& queue_;
  Windows& windows_;
};

}  // namespace tw::shell
