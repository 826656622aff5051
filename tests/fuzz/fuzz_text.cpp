// The text helpers that child output, file names and addresses go through: lossy UTF-8, the escape
// remover, trimming, truncation, percent-decoding, masking, line splitting, and the readers of the
// agent's output built on them. The first byte is a length for truncation and the secret.
#include <algorithm>
#include <cctype>

#include "commands/agent/doctor.hpp"
#include "commands/agent/onboard.hpp"
#include "commands/agent/runner.hpp"
#include "fuzz_support.hpp"
#include "support/text.hpp"

namespace {

using twfuzz::valid_utf8;

// Dumps every payload strictly, as a page would need it: invalid UTF-8 throws and stops the run.
class StrictSink final : public tw::EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json& payload) override {
    auto line = payload.value("line", std::string());
    FUZZ_CHECK(valid_utf8(line));
    FUZZ_CHECK(!tw::trim(line).empty());
    FUZZ_CHECK(line.find('\x1b') == std::string::npos);
    (void)payload.dump();
  }
};

void check_lossy(std::string_view bytes) {
  auto once = tw::lossy_utf8(bytes);
  FUZZ_CHECK(valid_utf8(once));
  FUZZ_CHECK(tw::lossy_utf8(once) == once);
  if (valid_utf8(bytes)) FUZZ_CHECK(once == bytes);
}

void check_strip(std::string_view text) {
  auto out = tw::strip_ansi_escapes(text);
  FUZZ_CHECK(out.size() <= text.size());
  FUZZ_CHECK(out.find('\x1b') == std::string::npos);
  if (text.find('\x1b') == std::string_view::npos) FUZZ_CHECK(out == text);
  // Removing escapes never cuts a character apart.
  if (valid_utf8(text)) FUZZ_CHECK(valid_utf8(out));
  FUZZ_CHECK(tw::strip_ansi_escapes(out) == out);
}

void check_trim_and_cut(std::string_view text, std::size_t max_bytes) {
  auto t = tw::trim(text);
  FUZZ_CHECK(t.data() >= text.data() && t.data() + t.size() <= text.data() + text.size());
  FUZZ_CHECK(tw::trim(t) == t);
  if (valid_utf8(text)) FUZZ_CHECK(valid_utf8(t));
  auto cut = tw::utf8_truncate(text, max_bytes);
  FUZZ_CHECK(cut.size() <= max_bytes && text.starts_with(cut));
  if (valid_utf8(text)) FUZZ_CHECK(valid_utf8(cut));
}

void check_masking(std::string_view text, std::string_view secret) {
  auto masked = tw::mask_secret(text, secret);
  if (secret.empty()) FUZZ_CHECK(masked == text);
  else if (secret.find('*') == std::string_view::npos) FUZZ_CHECK(masked.find(secret) == std::string::npos);
}

void check_lines(std::string_view text) {
  auto lines = tw::split_lines(text);
  std::string joined;
  for (auto l : lines) {
    FUZZ_CHECK(l.find('\n') == std::string_view::npos);
    joined.append(l).push_back('\n');
  }
  FUZZ_CHECK(joined == text || joined == std::string(text) + "\n");
  for (const auto& l : tw::split_output_lines(text)) FUZZ_CHECK(l.find('\n') == std::string::npos);
}

void check_agent_output(std::string_view raw, std::string_view secret) {
  StrictSink sink;
  tw::log_output_lines(sink, raw, secret);
  tw::emit_deploy_log(sink, tw::lossy_utf8(raw), secret);
  const std::string text = tw::lossy_utf8(raw);
  for (int exit_code : {0, 1}) {
    auto findings = tw::doctor_findings(text, exit_code);
    FUZZ_CHECK(!findings.empty());
    for (const auto& f : findings) {
      FUZZ_CHECK(f.status == "pass" || f.status == "fail" || f.status == "warn");
      FUZZ_CHECK(valid_utf8(f.check) && valid_utf8(f.message));
      (void)tw::to_json(f).dump();
    }
  }
  (void)tw::onboard_output_counts_as_saved(text, secret);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  twfuzz::Input input(data, size);
  const std::size_t cut = input.byte();
  const std::string_view bytes = input.rest();
  // An API key comes from the page as a JSON string: always whole characters.
  const std::string secret = tw::lossy_utf8(bytes.substr(0, std::min<std::size_t>(cut % 16, bytes.size())));

  check_lossy(bytes);
  check_strip(bytes);
  check_strip(tw::lossy_utf8(bytes));
  check_trim_and_cut(bytes, cut);
  check_masking(bytes, secret);
  check_lines(bytes);
  check_agent_output(bytes, secret);

  for (bool plus : {false, true}) FUZZ_CHECK(valid_utf8(tw::percent_decode(bytes, plus)));
  auto lower = tw::to_lower_ascii(bytes);
  FUZZ_CHECK(lower.size() == bytes.size() && tw::contains_ci(bytes, lower) && tw::contains_ci(lower, bytes));
  FUZZ_CHECK(tw::is_hex_digest(bytes, bytes.size()) ==
             std::all_of(bytes.begin(), bytes.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
  return 0;
}
