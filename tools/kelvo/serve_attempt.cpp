// The attempt route: SaveResults on a fresh instance, claiming the assignment in its transaction
// for a test that allows one attempt.
#include "tools/kelvo/serve_attempt.h"

#include "platform/automation/convert.h"
#include "platform/automation/hresult.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"
#include "server/database_dispatch.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::tools {

using automation::Variant;

namespace {

// Turns one posted answer sheet into a saved result and a JSON reply. attempt_route parses the
// body, reads the test's CanReTake over a connection of its own, then saves through a fresh
// instance on one of two paths that meet at the stored flag. The score or the error text is then
// read from that same instance, so those reads must come after the save.
RouteReply json_reply(unsigned status, const json& body) { return {status, "application/json", body.dump()}; }

RouteReply refused(unsigned status, const char* reason) {
  return json_reply(status, {{"stored", false}, {"reason", reason}});
}

// A positive 32-bit ID from a JSON number, or 0.
std::int32_t id_of(const json& doc, const char* key) {
  // A missing key, a string or a number written with a fraction such as 7.0 gives 0, which the
  // caller can use as "no ID" because valid IDs start at 1.
  if (!doc.contains(key) || !doc.at(key).is_number_integer()) return 0;
  const auto v = doc.at(key).get<long long>();
  // The range is tested before narrowing: 2147483647 passes, while 2147483648 gives 0 instead of
  // wrapping to a negative ID.
  return v > 0 && v <= 0x7fffffff ? static_cast<std::int32_t>(v) : 0;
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
    // Both keys are tested before at() is used, so a missing one gets a reply that shows the
    // expected form.
    if (!doc.is_object() || !doc.contains("questions") || !doc.contains("answers"))
      return error_route_reply(400, "A request body is {\"user\":ID,\"test\":ID,\"questions\":[...],\"answers\":[...]}");
    questions = from_json(doc.at("questions"));
    answers = from_json(doc.at("answers"));
  } catch (...) {
    // Failures of from_json on either array land here too, so a malformed sheet is answered before
    // any database work.
    return body_refusal(std::current_exception());
  }
  const std::int32_t user = id_of(doc, "user"), test = id_of(doc, "test");
  if (!user || !test) return error_route_reply(400, "\"user\" and \"test\" are positive IDs");

  bool can_retake = false;
  try {
    // The connection and recordset live only inside this try block, so both are gone before the
    // save begins.
    data::Connection conn;
    conn.Open(connection_string);
    data::Recordset rs;
    rs.Open("SELECT CanReTake FROM Tests WHERE ID = ?", conn, data::CursorType::ForwardOnly, data::LockType::ReadOnly,
            {Variant::i4(test)});
    if (rs.Eof()) return error_route_reply(404, "No such test");
    can_retake = automation::to_bool(rs.Value("CanReTake"));
  } catch (const std::bad_alloc&) {
    // Must stand before the catch-all, which would otherwise report lack of memory as a database
    // failure.
    return error_route_reply(503, "Out of memory");
  } catch (...) {
    return error_route_reply(503, "The database cannot be used");
  }

  try {
    std::shared_ptr<automation::Dispatch> target = make_instance();
    bool stored = false;
    if (can_retake) {
      std::vector<Variant> args{Variant::i4(user), Variant::i4(test), questions, answers};
      stored = automation::to_bool(target->Invoke("SaveResults", args));
    } else {
      // The claim on the assignment and the answers go in one transaction (SaveResultsOnce):
      // a submission cut off anywhere leaves the test as it was.
      auto* database = dynamic_cast<server::DatabaseDispatch*>(target.get());
      // SaveResultsOnce is called on the C++ object itself, not by name through Invoke, so this
      // path needs a factory that makes a DatabaseDispatch.
      if (!database) return error_route_reply(500, "The request failed inside the server");
      switch (database->target().SaveResultsOnce(user, test, questions, answers)) {
        case server::Database::Once::taken: return refused(409, "taken");
        case server::Database::Once::not_assigned: return refused(403, "not-assigned");
        case server::Database::Once::saved: stored = true; break;
        case server::Database::Once::unavailable: return error_route_reply(503, "The answers could not be saved");
        // Leaves stored false, so a refused sheet gets the same 422 and ErrorMessage as a false
        // result from SaveResults.
        case server::Database::Once::refused: break;
      }
    }
    if (!stored) {
      const Variant message = property(*target, "ErrorMessage");
      // as_text is called only on a BStr; a message of another type gives an empty description.
      return json_reply(422, {{"stored", false},
                              {"reason", "not-saved"},
                              {"description", message.type() == automation::VarType::BStr ? message.as_text() : ""}});
    }
    return json_reply(200, {{"stored", true},
                            {"score", automation::to_i4(property(*target, "Score"))},
                            {"correct", automation::to_i4(property(*target, "TotalCorrect"))},
                            {"canReview", automation::to_bool(property(*target, "CanReview"))}});
  } catch (...) {
    return error_route_reply(503, "The answers could not be saved");
  }
}

}  // namespace kelvo::tools
