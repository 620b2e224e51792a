// Serving dispatch requests as JSON lines, each within the limits of DispatchLimits.
#include "tools/kelvo/dispatch_loop.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

#include "platform/automation/ascii.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::tools {

using automation::ComError;
namespace hr = automation::hr;

namespace {

nlohmann::json error_reply(automation::HRESULT code, const std::string& description) {
  return {{"error", {{"hresult", automation::hresult_hex(code)}, {"description", description}}}};
}

[[noreturn]] void refuse(const std::string& what) { throw ComError(hr::invalid_arg, "Request refused: " + what); }

}  // namespace

// The parser calls back at every value, so nesting, list elements, keys and texts are counted
// while it reads and nothing past a bound is built. (It keeps its own stack, not the call stack.)
json parse_request(const std::string& line, const DispatchLimits& limits, std::size_t outer_levels) {
  struct Open {
    bool list;
    std::size_t keys;
  };
  std::vector<Open> open;
  std::size_t elements = 0;
  auto count_member = [&] {
    if (!open.empty() && open.back().list && ++elements > limits.max_elements)
      refuse("more than " + std::to_string(limits.max_elements) + " list elements");
  };
  auto check_text = [&](const json& j) {
    if (j.is_string() && j.get_ref<const std::string&>().size() > limits.max_text_bytes)
      refuse("a text is longer than the limit of " + std::to_string(limits.max_text_bytes) + " bytes");
  };
  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        count_member();
        if (open.size() >= max_request_depth + outer_levels)
          refuse("nested deeper than the limit of " + std::to_string(max_request_depth) + " levels");
        open.push_back({event == json::parse_event_t::array_start, 0});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        check_text(parsed);
        if (!open.empty() && ++open.back().keys > max_object_keys)
          refuse("an object has more than " + std::to_string(max_object_keys) + " keys");
        break;
      case json::parse_event_t::value:
        count_member();
        check_text(parsed);
        break;
    }
    return true;
  };
  return json::parse(line, callback);
}

bool is_plain_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!automation::ascii_is_alnum(c) && c != '_') return false;
  return true;
}

namespace {

nlohmann::json answer(automation::Dispatch& target, const json& request, const DispatchLimits& limits) {
  if (!request.is_object() || !request.contains("member") || !request.at("member").is_string())
    return error_reply(hr::invalid_arg, "A request names its member: {\"member\":\"Name\",\"args\":[...]}");
  const json* given_args = nullptr;
  if (request.contains("args")) {
    if (!request.at("args").is_array()) return error_reply(hr::invalid_arg, "\"args\" must be a list");
    given_args = &request.at("args");
  }
  const std::string& name = request.at("member").get_ref<const std::string&>();
  if (!is_plain_name(name)) return error_reply(hr::unknown_name, "Unknown name (not a member name)");

  // The member and the argument count first: nothing of a call that cannot happen is read.
  const auto dispid = target.GetIDOfName(name);
  const auto& info = target.member(dispid);
  const std::size_t given = given_args ? given_args->size() : 0;
  automation::check_dispatch_arg_count(info, given);
  // Each argument is read and coerced before the next is looked at, so the first bad one is
  // reported whether it cannot be read or cannot be coerced. (Invoke finds them coerced.)
  std::vector<Variant> args;
  args.reserve(given);
  for (std::size_t i = 0; i < given; ++i) {
    args.push_back(from_json((*given_args)[i]));
    automation::coerce_argument_at(info, i, args.back());
  }

  Variant result = target.Invoke(dispid, args);
  // Only the arguments the caller passed come back; omitted optional ones stay left out.
  // Only in/out arguments come back with their value: a by-value argument cannot have
  // changed, and echoing it would print passwords and other secrets into the reply.
  ReplyBudget budget{limits.max_reply_bytes};
  json reply_args = json::array();
  for (std::size_t i = 0; i < given && i < args.size(); ++i)
    reply_args.push_back(i < info.by_ref.size() && info.by_ref[i] ? to_json(args[i], budget) : json(nullptr));
  return {{"result", to_json(result, budget)}, {"args", std::move(reply_args)}};
}

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

void add_dispatch_limit_options(CLI::App& command, DispatchLimits& limits) {
  command.add_option("--max-line-bytes", limits.max_line_bytes, "Longest request line; a longer one is refused")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  command.add_option("--max-elements", limits.max_elements, "Most list elements in one request, at any depth")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  command.add_option("--max-text-bytes", limits.max_text_bytes, "Longest text (string value or key) in a request")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  command.add_option("--max-reply-bytes", limits.max_reply_bytes,
                     "Longest reply line; a call whose reply would be longer is answered with an error")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
}

namespace {

// Runs `answer` on what `read` yields, turning every failure into an error reply.
template <class Read>
nlohmann::json answer_or_error(automation::Dispatch& target, Read&& read, const DispatchLimits& limits) {
  try {
    return answer(target, read(), limits);
  } catch (const json::parse_error& e) {
    // The parser's own message quotes the text it last read, which may be a password.
    return error_reply(hr::invalid_arg, "Malformed request: not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    return error_reply(hr::invalid_arg, "Malformed request");
  } catch (const ComError& e) {
    return error_reply(e.code(), e.description());
  } catch (const std::bad_alloc&) {
    return error_reply(hr::out_of_memory, "Out of memory");
  } catch (const std::exception& e) {
    return error_reply(hr::fail, e.what());
  }
}

}  // namespace

nlohmann::json handle_request(automation::Dispatch& target, const std::string& line, const DispatchLimits& limits) {
  return answer_or_error(target, [&] { return parse_request(line, limits); }, limits);
}

std::string error_reply_text(automation::HRESULT code, const std::string& description) {
  return error_reply(code, description).dump();
}

std::string reply_text(const nlohmann::json& reply, const DispatchLimits& limits) {
  std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > limits.max_reply_bytes)
    text = error_reply_text(hr::out_of_memory, "The reply would be longer than the limit of " +
                                                   std::to_string(limits.max_reply_bytes) + " bytes");
  return text;
}

std::string answer_request(automation::Dispatch& target, const nlohmann::json& request, const DispatchLimits& limits) {
  return reply_text(answer_or_error(target, [&]() -> const json& { return request; }, limits), limits);
}

LineRead read_request_line(std::istream& in, std::string& line, std::size_t max_bytes) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  bool started = false, too_long = false;
  for (;;) {
    const auto c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (!started) return LineRead::end;
      break;
    }
    started = true;
    if (c == '\n') break;
    if (too_long) continue;
    if (line.size() >= max_bytes) {
      too_long = true;
      line.clear();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  return too_long ? LineRead::too_long : LineRead::line;
}

void run_dispatch_loop(automation::Dispatch& target, std::istream& in, std::ostream& out, const DispatchLimits& limits) {
  std::string line;
  for (;;) {
    const LineRead read = read_request_line(in, line, limits.max_line_bytes);
    if (read == LineRead::end) break;
    std::string text;
    if (read == LineRead::too_long)
      text = error_reply_text(hr::invalid_arg, "Request refused: the line is longer than the limit of " +
                                                   std::to_string(limits.max_line_bytes) + " bytes");
    else if (is_blank(line))
      text = error_reply_text(hr::invalid_arg, "A blank line is not a request: one JSON request per line");
    else
      text = reply_text(handle_request(target, line, limits), limits);
    out << text << '\n';
    out.flush();
  }
}

}  // namespace kelvo::tools
