// Fuzzes the JSON front door: request lines read, bounded, decoded and coerced as `kelvo dispatch`
// does, against members that hand their arguments back, so the reply form of every decoded
// value is encoded too. Every input line must get exactly one reply that is itself JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"

namespace {

using namespace kelvo;
using automation::InvokeKind;
using automation::MemberInfo;
using automation::ParamType;
using automation::Variant;

struct Sink {};
using SinkDispatch = automation::DispatchTable<Sink>;
using Args = std::vector<Variant>;

std::shared_ptr<SinkDispatch> make_target() {
  using Entry = SinkDispatch::Entry;
  auto entries = std::make_shared<const std::vector<Entry>>(std::vector<Entry>{
      // In/out Variants, the second optional: every decoded value comes back in the reply.
      Entry{MemberInfo{"Keep", 1, InvokeKind::Method, 1, 1, {true, true}}, [](Sink&, Args& a) { return a[0]; }},
      Entry{MemberInfo{"Typed", 2, InvokeKind::Method, 4, 0, {false, false, true, false},
                       {ParamType::Long, ParamType::Integer, ParamType::String, ParamType::Boolean}},
            [](Sink&, Args& a) { return a[1]; }},
      Entry{MemberInfo{"Count", 3, InvokeKind::PropertyGet, 0, 0, {}}, [](Sink&, Args&) { return Variant::i4(1); }},
  });
  return std::make_shared<SinkDispatch>(entries, std::make_shared<Sink>());
}

std::size_t lines_in(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto target = make_target();
  const std::string input(reinterpret_cast<const char*>(data), size);
  tools::DispatchLimits limits;
  limits.max_line_bytes = 8192;
  limits.max_elements = 2000;
  limits.max_text_bytes = 2000;
  limits.max_reply_bytes = 1 << 20;

  std::istringstream in(input);
  std::ostringstream out;
  tools::run_dispatch_loop(*target, in, out, limits);

  const std::string replies = out.str();
  if (lines_in(replies) != lines_in(input)) std::abort();  // one reply per line, always
  std::istringstream reply_lines(replies);
  for (std::string line; std::getline(reply_lines, line);) {
    nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded() || !(reply.contains("result") || reply.contains("error"))) std::abort();
    if (line.size() > limits.max_reply_bytes) std::abort();
  }

  // The same text as one value, decoded and encoded directly (the `kelvo call` road).
  nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
  if (!value.is_discarded()) {
    try {
      (void)tools::to_json(tools::from_json(value));
    } catch (const automation::ComError&) {
    }
  }
  return 0;
}
