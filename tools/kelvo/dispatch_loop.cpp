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

namespace {

// Builds the parsed request from the parser's events, counting nesting, list elements, keys and
// texts as it reads, so nothing past a bound is built. (Its stack is its own, not the call
// stack.) A whole number too large for 64 bits, which the parser can only hand over as a
// double, is kept as a marker (see json_variant.h) so it reads as an overflow, not a fraction.
class RequestBuilder {
 public:
  RequestBuilder(const DispatchLimits& limits, std::size_t outer_levels)
      : limits_(limits), max_depth_(max_request_depth + outer_levels) {}

  json take() { return std::move(root_); }

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t& lexeme) {
    // Digits and a sign only (the parser writes the locale's decimal point into the text it
    // hands over, so a point is not looked for).
    const bool whole = lexeme.find_first_not_of("-0123456789") == std::string::npos;
    return put(whole ? whole_number_beyond_64_bits(v) : json(v));
  }
  bool string(json::string_t& v) {
    check_text(v);
    return put(json(std::move(v)));
  }
  bool binary(json::binary_t&) { refuse("a binary value"); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& k) {
    check_text(k);
    if (++open_.back().keys > max_object_keys)
      refuse("an object has more than " + std::to_string(max_object_keys) + " keys");
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (const auto* error = dynamic_cast<const json::parse_error*>(&ex)) throw *error;
    throw json::parse_error::create(101, position, "syntax error", nullptr);
  }

 private:
  struct Open {
    json* node;
    std::size_t keys;
  };

  void check_text(const std::string& text) const {
    if (text.size() > limits_.max_text_bytes)
      refuse("a text is longer than the limit of " + std::to_string(limits_.max_text_bytes) + " bytes");
  }

  // Places a value in the open list or object (or as the whole document) and returns where it
  // now lives.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back().node;
    if (parent.is_array()) {
      if (++elements_ > limits_.max_elements)
        refuse("more than " + std::to_string(limits_.max_elements) + " list elements");
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[key_] = std::move(value));
  }
  bool put(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json&& container) {
    if (open_.size() >= max_depth_)
      refuse("nested deeper than the limit of " + std::to_string(max_request_depth) + " levels");
    json* node = place(std::move(container));
    open_.push_back({node, 0});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  const DispatchLimits& limits_;
  const std::size_t max_depth_;
  json root_;
  std::vector<Open> open_;
  std::string key_;
  std::size_t elements_ = 0;
};

}  // namespace

json parse_request(const std::string& line, const DispatchLimits& limits, std::size_t outer_levels) {
  RequestBuilder builder(limits, outer_levels);
  json::sax_parse(line, &builder);
  return builder.take();
}

bool is_plain_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!automation::ascii_is_alnum(c) && c != '_') return false;
  return true;
}

namespace {

Variant read_argument(const void* list, std::size_t index) { return from_json((*static_cast<const json*>(list))[index]); }

}  // namespace

nlohmann::json reply_for(const automation::MemberInfo& info, const Variant& result, const std::vector<Variant>& args,
                         std::size_t given, const DispatchLimits& limits) {
  // Only the arguments the caller passed come back; omitted optional ones stay left out.
  // Only in/out arguments come back with their value: a by-value argument cannot have
  // changed, and echoing it would print passwords and other secrets into the reply.
  ReplyBudget budget{limits.max_reply_bytes};
  json reply_args = json::array();
  for (std::size_t i = 0; i < given && i < args.size(); ++i)
    reply_args.push_back(i < info.by_ref.size() && info.by_ref[i] ? to_json(args[i], budget) : json(nullptr));
  return {{"result", to_json(result, budget)}, {"args", std::move(reply_args)}};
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

  // The member first; Invoke counts the arguments before it reads any, and reads and converts
  // each before the next is looked at, so the first bad one is reported whether it cannot be
  // read or cannot be converted.
  const auto dispid = target.GetIDOfName(name);
  const auto& info = target.member(dispid);
  const std::size_t given = given_args ? given_args->size() : 0;
  std::vector<Variant> values;
  automation::Arguments args(values, given, &read_argument, given_args);
  Variant result = target.Invoke(dispid, args);
  return reply_for(info, result, values, given, limits);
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

// Runs `reply`, turning every failure into an error reply.
template <class Reply>
nlohmann::json guarded(Reply&& reply) {
  try {
    return reply();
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

// Runs `answer` on what `read` yields, turning every failure into an error reply.
template <class Read>
nlohmann::json answer_or_error(automation::Dispatch& target, Read&& read, const DispatchLimits& limits) {
  return guarded([&] { return answer(target, read(), limits); });
}

}  // namespace

nlohmann::json call_with_values(automation::Dispatch& target, const std::string& member, std::vector<Variant> args,
                                const DispatchLimits& limits) {
  return guarded([&]() -> json {
    if (!is_plain_name(member)) return error_reply(hr::unknown_name, "Unknown name (not a member name)");
    const auto dispid = target.GetIDOfName(member);
    const auto& info = target.member(dispid);
    const std::size_t given = args.size();
    automation::Arguments values(args);
    Variant result = target.Invoke(dispid, values);
    return reply_for(info, result, args, given, limits);
  });
}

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
