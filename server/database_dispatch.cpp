// The member table of Database: names, DISPIDs, parameter kinds, and the argument
// conversions automation applies before a member runs.
#include "server/database_dispatch.h"

#include "platform/automation/convert.h"

namespace kelvo::server {

namespace {

using automation::InvokeKind;
using automation::MemberInfo;
using automation::ParamType;
using Entry = DatabaseDispatch::Entry;
using Args = std::vector<Variant>;

std::string str(const Args& a, std::size_t i) { return automation::to_text(a[i]); }
bool boolean(const Args& a, std::size_t i) { return automation::to_bool(a[i]); }
std::int16_t i2(const Args& a, std::size_t i) { return automation::to_i2(a[i]); }
std::int32_t i4(const Args& a, std::size_t i) { return automation::to_i4(a[i]); }

Variant recordset(RecordsetRef rs) { return Variant::object(std::move(rs)); }

// The parameters' declared types, as the type library gives them; automation coerces each
// argument to its type, first to last, before the member runs.
constexpr ParamType Str = ParamType::String, Long = ParamType::Long, Int = ParamType::Integer,
                    Bool = ParamType::Boolean, Var = ParamType::Variant;

// `types` lists every parameter, the `optional` trailing ones included.
Entry method(const char* name, automation::DISPID id, std::vector<ParamType> types, DatabaseDispatch::Handler h,
             std::vector<bool> by_ref = {}, int optional = 0) {
  const int params = static_cast<int>(types.size()) - optional;
  if (by_ref.empty()) by_ref.assign(types.size(), false);
  return Entry{MemberInfo{name, id, InvokeKind::Method, params, optional, std::move(by_ref), std::move(types)},
               std::move(h)};
}

Entry getter(const char* name, automation::DISPID id, DatabaseDispatch::Handler h) {
  return Entry{MemberInfo{name, id, InvokeKind::PropertyGet, 0, 0, {}}, std::move(h)};
}

std::shared_ptr<const std::vector<Entry>> database_members() {
  static const auto table = std::make_shared<const std::vector<Entry>>(std::vector<Entry>{
      method("AddTest", 0x60030007, {Str, Bool, Bool, Str, Int, Bool, Str},
             [](Database& db, Args& a) {
               std::string folder = str(a, 3);
               return Variant::i4(db.AddTest(str(a, 0), boolean(a, 1), boolean(a, 2), folder,
                                             i2(a, 4), boolean(a, 5), str(a, 6)));
             },
             {false, false, false, true, false, false, false}),
      method("CurrentDate", 0x60030008, {}, [](Database& db, Args&) { return Variant::text(db.CurrentDate()); }),
      method("AddQuestion", 0x60030009, {Str, Str, Str, Int, Int},
             [](Database& db, Args& a) {
               return db.AddQuestion(str(a, 0), str(a, 1), str(a, 2), i2(a, 3), i2(a, 4));
             }),
      method("UpdateTest", 0x6003000A, {Long, Str, Bool, Bool, Str, Int, Bool},
             [](Database& db, Args& a) {
               std::string folder = str(a, 4);
               return Variant::boolean(db.UpdateTest(i4(a, 0), str(a, 1), boolean(a, 2), boolean(a, 3),
                                                     folder, i2(a, 5), boolean(a, 6)));
             },
             {false, false, false, false, true, false, false}),
      method("GetTests", 0x6003000B, {Str}, [](Database& db, Args& a) { return db.GetTests(str(a, 0)); }),
      method("GetQuestionsForTest", 0x6003000C, {Long},
             [](Database& db, Args& a) { return db.GetQuestionsForTest(i4(a, 0)); }),
      method("GetAnswersForTest", 0x6003000D, {Long},
             [](Database& db, Args& a) { return db.GetAnswersForTest(i4(a, 0)); }),
      method("GetTestFolderName", 0x6003000E, {Long},
             [](Database& db, Args& a) { return Variant::text(db.GetTestFolderName(i4(a, 0))); }),
      method("SaveResults", 0x6003000F, {Long, Long, Var, Var},
             [](Database& db, Args& a) {
               return Variant::boolean(db.SaveResults(i4(a, 0), i4(a, 1), a[2], a[3]));
             }),
      getter("Score", 0x68030006, [](Database& db, Args&) { return Variant::i2(db.Score()); }),
      getter("TotalCorrect", 0x68030005, [](Database& db, Args&) { return Variant::i2(db.TotalCorrect()); }),
      method("ValidateUser", 0x60030011, {Str, Str, Str, Var},
             [](Database& db, Args& a) {
               return Variant::i4(db.ValidateUser(str(a, 0), str(a, 1), str(a, 2), a[3]));
             },
             {false, false, false, true}, 1),
      getter("ErrorMessage", 0x68030004, [](Database& db, Args&) { return Variant::text(db.ErrorMessage()); }),
      method("GetUserTests", 0x60030012, {Long}, [](Database& db, Args& a) { return db.GetUserTests(i4(a, 0)); }),
      method("GetUsers", 0x60030013, {Str}, [](Database& db, Args& a) { return db.GetUsers(str(a, 0)); }),
      method("AddUser", 0x60030014, {Str, Str, Str},
             [](Database& db, Args& a) { return Variant::text(db.AddUser(str(a, 0), str(a, 1), str(a, 2))); }),
      method("GetUserTestResults", 0x60030015, {Str},
             [](Database& db, Args& a) { return recordset(db.GetUserTestResults(str(a, 0))); }),
      method("GetUser", 0x60030016, {Long}, [](Database& db, Args& a) { return Variant::text(db.GetUser(i4(a, 0))); }),
      method("GetTestUserResults", 0x60030017, {Str},
             [](Database& db, Args& a) { return recordset(db.GetTestUserResults(str(a, 0))); }),
      method("GetTestQuestionResults", 0x60030018, {Long},
             [](Database& db, Args& a) { return recordset(db.GetTestQuestionResults(i4(a, 0))); }),
      method("AssignTestsToUsers", 0x60030019, {Str, Str},
             [](Database& db, Args& a) { return Variant::boolean(db.AssignTestsToUsers(str(a, 0), str(a, 1))); }),
      getter("CanReview", 0x68030003, [](Database& db, Args&) { return Variant::boolean(db.CanReview()); }),
      method("CanRetakeTest", 0x6003001A, {Long},
             [](Database& db, Args& a) { return Variant::boolean(db.CanRetakeTest(i4(a, 0))); }),
      method("HasUserTakenTest", 0x6003001B, {Long, Long},
             [](Database& db, Args& a) { return Variant::boolean(db.HasUserTakenTest(i4(a, 0), i4(a, 1))); }),
      method("CheckRDS", 0x6003001D, {}, [](Database& db, Args&) { return Variant::text(db.CheckRDS()); }),
      method("CheckADO", 0x6003001E, {}, [](Database& db, Args&) { return Variant::text(db.CheckADO()); }),
      method("DeleteTest", 0x6003001F, {Long},
             [](Database& db, Args& a) { return Variant::boolean(db.DeleteTest(i4(a, 0))); }),
      method("DeleteQuestion", 0x60030020, {Str, Str, Str},
             [](Database& db, Args& a) { return Variant::boolean(db.DeleteQuestion(str(a, 0), str(a, 1), str(a, 2))); }),
      method("UpdateQuestionFileName", 0x60030021, {Str, Str, Str},
             [](Database& db, Args& a) {
               return Variant::boolean(db.UpdateQuestionFileName(str(a, 0), str(a, 1), str(a, 2)));
             }),
      getter("AnswersForTest", 0x68030002, [](Database& db, Args&) { return db.AnswersForTest(); }),
      method("ResetTestsForUsers", 0x60030022, {Str, Str},
             [](Database& db, Args& a) { return Variant::boolean(db.ResetTestsForUsers(str(a, 0), str(a, 1))); }),
      method("GetQuestionsForReview", 0x60030023, {Long, Long},
             [](Database& db, Args& a) { return db.GetQuestionsForReview(i4(a, 0), i4(a, 1)); }),
      getter("ReviewAnswers", 0x68030001, [](Database& db, Args&) { return db.ReviewAnswers(); }),
      getter("ReviewCorrectAnswers", 0x68030000, [](Database& db, Args&) { return db.ReviewCorrectAnswers(); }),
  });
  return table;
}

}  // namespace

std::shared_ptr<DatabaseDispatch> make_database_dispatch() {
  return std::make_shared<DatabaseDispatch>(database_members(), std::make_shared<Database>());
}

std::shared_ptr<DatabaseDispatch> make_database_dispatch(const std::string& udl_path) {
  return std::make_shared<DatabaseDispatch>(database_members(), std::make_shared<Database>(udl_path));
}

}  // namespace kelvo::server
