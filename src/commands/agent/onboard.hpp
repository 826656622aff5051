#pragma once
// Onboarding: the request the wizard sends, the argument list it becomes, and the run itself.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/agent/config.hpp"  // kDefaultGatewayPort
#include "lib/command_record.hpp"
#include "lib/events.hpp"

namespace tw {

// Also run_onboard's argument record: the payload's keys in table order.
struct OnboardRequest {
  std::string auth_choice;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> model_id;
  std::optional<std::string> compatibility;
  std::uint16_t port = kDefaultGatewayPort;
  bool install_daemon = false;
  std::optional<std::string> tidewell_bin;
  static constexpr auto fields() {
    using R = OnboardRequest;
    return std::tuple{app_handle,
                      field("authChoice", &R::auth_choice),
                      field("apiKey", &R::api_key),
                      field("baseUrl", &R::base_url),
                      field("modelId", &R::model_id),
                      field("compatibility", &R::compatibility),
                      field("port", &R::port),
                      field("installDaemon", &R::install_daemon),
                      field("tidewellBin", &R::tidewell_bin)};
  }
};
// The onboard argument list (without the program).
std::vector<std::string> onboard_arguments(const OnboardRequest& req);
// A failed onboard whose output shows only the gateway connection closing counts as saved.
bool onboard_output_counts_as_saved(std::string_view out, std::string_view err);

std::expected<bool, std::string> run_onboard_body(EventSink& sink, const OnboardRequest& req);

}  // namespace tw
