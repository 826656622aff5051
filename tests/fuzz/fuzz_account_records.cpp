// The account service's replies: the strict envelope and record reader. A reply that reads is
// written back in canonical form and must read to the same record.
#include "commands/account/records.hpp"
#include "fuzz_support.hpp"

namespace {

using nlohmann::ordered_json;

template <class Record>
void check_round_trip(const tw::member::ApiResponse<Record>& r,
                      std::expected<tw::member::ApiResponse<Record>, std::string> (*read)(std::string_view)) {
  ordered_json envelope = ordered_json::object();
  envelope["result"] = r.result;
  envelope["message"] = r.message ? ordered_json(*r.message) : ordered_json(nullptr);
  envelope["data"] = r.data ? tw::member::to_json(*r.data) : ordered_json(nullptr);
  const std::string text = envelope.dump();
  auto again = read(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->result == r.result && again->message == r.message && again->data.has_value() == r.data.has_value());
  if (r.data) FUZZ_CHECK(tw::member::to_json(*again->data) == tw::member::to_json(*r.data));
  // The positional form of the same envelope reads the same.
  ordered_json positional = ordered_json::array({envelope["result"], envelope["message"], envelope["data"]});
  auto third = read(positional.dump());
  FUZZ_CHECK(third.has_value() && third->result == r.result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = twfuzz::as_text(data, size);
  if (auto base = tw::member::read_base_info_reply(body)) {
    FUZZ_CHECK(twfuzz::valid_utf8(base->message.value_or("")));
    check_round_trip(*base, &tw::member::read_base_info_reply);
  } else {
    FUZZ_CHECK(!base.error().empty());
  }
  if (auto device = tw::member::read_device_info_reply(body)) {
    if (device->data) FUZZ_CHECK(twfuzz::valid_utf8(device->data->user_token));
    check_round_trip(*device, &tw::member::read_device_info_reply);
  } else {
    FUZZ_CHECK(!device.error().empty());
  }
  return 0;
}
