// The attempt route: a claim on the assignment row, then SaveResults on a fresh instance.
#include "tools/kelvo/serve_attempt.h"

#include "platform/automation/convert.h"
#include "platform/automation/hresult.h"
#include "platform/automation/ole_date.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::tools {

using automation::Variant;

namespace {

RouteReply json_reply(unsigned status, const json& body) { return {status, "application/json", body.dump()}; }

RouteReply refused(unsigned status, const char* reason) {
  return json_reply(status, {{"stored", false}, {"reason", reason}});
}

// A positive 32-bit ID from a JSON number, or 0.
std::int32_t id_of(const json& doc, const char* key) {
  if (!doc.contains(key) || !doc.at(key).is_number_integer()) return 0;
  const auto v = doc.at(key).get<long long>();
  return v > 0 && v <= 0x7fffffff ? static_cast<std::int32_t>(v) : 0;
}

enum class Claim { claimed, taken, not_assigned };

// Sets the date taken of the assignment row where it has none. The engine lets one statement
// at a time change the row, and a second one finds the condition false once the first is done.
Claim claim_attempt(data::Connection& conn, std::int32_t user, std::int32_t test) {
  const Variant u = Variant::i4(user), t = Variant::i4(test);
  if (conn.Execute("UPDATE UserTest SET DateTaken = ? WHERE UserID = ? AND TestID = ? AND DateTaken IS NULL",
                   {Variant::date(automation::now_local()), u, t}) == 1)
    return Claim::claimed;
  data::Recordset rs;
  rs.Open("SELECT UserID FROM UserTest WHERE UserID = ? AND TestID = ?", conn, data::CursorType::ForwardOnly,
          data::LockType::ReadOnly, {u, t});
  return rs.Eof() ? Claim::not_assigned : Claim::taken;
}

void give_back(data::Connection& conn, std::int32_t user, std::int32_t test) {
  conn.Execute("UPDATE UserTest SET DateTaken = NULL WHERE UserID = ? AND TestID = ?",
               {Variant::i4(user), Variant::i4(test)});
}

Variant property(automation::Dispatch& target, const char* name) {
  std::vector<Variant> none;
  return target.Invoke(name, none);
}

}  // namespace

RouteReply attempt_route(const InstanceFactory& make_instance, const std::string& connection_string,
                         const std::string& body, const ServeLimits& limits) {
  json doc;
  Variant questions, answers;
  try {
    doc = parse_request(body, limits.dispatch, 1);
    if (!doc.is_object() || !doc.contains("questions") || !doc.contains("answers"))
      return error_route_reply(400, "A request body is {\"user\":ID,\"test\":ID,\"questions\":[...],\"answers\":[...]}");
    questions = from_json(doc.at("questions"));
    answers = from_json(doc.at("answers"));
  } catch (...) {
    return body_refusal(std::current_exception());
  }
  const std::int32_t user = id_of(doc, "user"), test = id_of(doc, "test");
  if (!user || !test) return error_route_reply(400, "\"user\" and \"test\" are positive IDs");

  data::Connection conn;
  bool claimed = false;
  try {
    conn.Open(connection_string);
    data::Recordset rs;
    rs.Open("SELECT CanReTake FROM Tests WHERE ID = ?", conn, data::CursorType::ForwardOnly, data::LockType::ReadOnly,
            {Variant::i4(test)});
    if (rs.Eof()) return error_route_reply(404, "No such test");
    const bool can_retake = automation::to_bool(rs.Value("CanReTake"));
    rs.Close();
    if (!can_retake) {
      switch (claim_attempt(conn, user, test)) {
        case Claim::taken: return refused(409, "taken");
        case Claim::not_assigned: return refused(403, "not-assigned");
        case Claim::claimed: claimed = true; break;
      }
    }
  } catch (const std::bad_alloc&) {
    return error_route_reply(503, "Out of memory");
  } catch (...) {
    return error_route_reply(503, "The database cannot be used");
  }

  // From here on a claim that did not become a stored attempt is given back on every path.
  bool stored = false;
  try {
    std::shared_ptr<automation::Dispatch> target = make_instance();
    std::vector<Variant> args{Variant::i4(user), Variant::i4(test), questions, answers};
    stored = automation::to_bool(target->Invoke("SaveResults", args));
    if (!stored) {
      const Variant message = property(*target, "ErrorMessage");
      if (claimed) give_back(conn, user, test);
      return json_reply(422, {{"stored", false},
                              {"reason", "not-saved"},
                              {"description", message.type() == automation::VarType::BStr ? message.as_text() : ""}});
    }
    return json_reply(200, {{"stored", true},
                            {"score", automation::to_i4(property(*target, "Score"))},
                            {"correct", automation::to_i4(property(*target, "TotalCorrect"))},
                            {"canReview", automation::to_bool(property(*target, "CanReview"))}});
  } catch (...) {
    if (claimed && !stored) {
      try {
        give_back(conn, user, test);
      } catch (...) {
        // The row stays claimed: the student is kept out rather than let in twice.
      }
    }
    if (stored) return json_reply(200, {{"stored", true}});
    return error_route_reply(503, "The answers could not be saved");
  }
}

}  // namespace kelvo::tools
