// The quiz data service: the Database class, its per-instance state and its 34 members.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/automation/variant.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"

namespace kelvo::server {

class AnswerSheet;
using automation::Variant;
using RecordsetRef = std::shared_ptr<data::Recordset>;

class Database {
 public:
  // Builds the connection string from the folder of the loaded component:
  // "File Name=<folder>/Kelvo.udl". KELVO_UDL, when set, names the data-link file instead.
  Database();
  // A Database over the given data-link file ("File Name=" + the path, quoted when it needs it).
  explicit Database(const std::string& udl_path);

  // Test administration.
  std::int32_t AddTest(const std::string& strTestName, bool blnCanReview, bool blnCanRetake,
                       std::string& strFolderName, std::int16_t intQuestionSubset, bool blnRandom,
                       const std::string& strWeb);
  bool UpdateTest(std::int32_t lTestID, const std::string& strTestName, bool blnCanReview,
                  bool blnCanRetake, std::string& strFolderName, std::int16_t intQuestionSubset,
                  bool blnRandom);
  Variant GetTests(const std::string& strWeb);
  std::string GetTestFolderName(std::int32_t lTestID);
  bool DeleteTest(std::int32_t lTestID);

  // Question and answer authoring.
  Variant AddQuestion(const std::string& strWeb, const std::string& strTestFolderName,
                      const std::string& strFileName, std::int16_t intNumberOfAnswers,
                      std::int16_t intCorrectAnswer);
  bool DeleteQuestion(const std::string& strQuestionFile, const std::string& strTestFolderName,
                      const std::string& strWeb);
  bool UpdateQuestionFileName(const std::string& strQuestionFile,
                              const std::string& strTestFolderName, const std::string& strWeb);

  // Test delivery.
  Variant GetQuestionsForTest(std::int32_t lTestID);
  Variant GetAnswersForTest(std::int32_t lTestID);
  Variant AnswersForTest() const;

  // Login and eligibility. vTestID is Variant::missing() when the caller omitted it.
  std::int32_t ValidateUser(const std::string& sUserID, const std::string& sPassword,
                            const std::string& strWeb, const Variant& vTestID = Variant::missing());
  bool HasUserTakenTest(std::int32_t lUserID, std::int32_t lTestID);
  bool CanRetakeTest(std::int32_t lTestID);

  // Grading and saving results.
  bool SaveResults(std::int32_t lUserID, std::int32_t lTestID, const Variant& arrQuestions,
                   const Variant& arrAnswers);
  // SaveResults for a test that allows one attempt (not a member: the attempt route of
  // kelvo serve calls it). The assignment row is written only where it has no date taken yet, in
  // the same transaction as the answers and the score: of any number of submissions at once,
  // exactly one is stored, and one cut off anywhere (a node killed, the database restarted)
  // leaves nothing behind, so the student may submit again. refused: the sheet cannot be graded
  // or stored; unavailable: the database failed (ErrorMessage says so in both).
  enum class Once { saved, taken, not_assigned, refused, unavailable };
  Once SaveResultsOnce(std::int32_t lUserID, std::int32_t lTestID, const Variant& arrQuestions,
                       const Variant& arrAnswers);
  std::int16_t Score() const;
  std::int16_t TotalCorrect() const;
  bool CanReview() const;

  // Answer review.
  Variant GetQuestionsForReview(std::int32_t lTestID, std::int32_t lUserID);
  Variant ReviewAnswers() const;
  Variant ReviewCorrectAnswers() const;

  // Users and test assignments.
  Variant GetUsers(const std::string& strWeb);
  std::string AddUser(const std::string& strUserName, const std::string& strPassword,
                      const std::string& strWeb);
  std::string GetUser(std::int32_t lUserID);
  Variant GetUserTests(std::int32_t lUserID);
  bool AssignTestsToUsers(const std::string& sTestIDs, const std::string& sUserIDs);
  bool ResetTestsForUsers(const std::string& sTestIDs, const std::string& sUserIDs);

  // Result reports: an open recordset the caller owns, or nullptr on failure.
  RecordsetRef GetUserTestResults(const std::string& sUserIDs);
  RecordsetRef GetTestUserResults(const std::string& sTestIDs);
  RecordsetRef GetTestQuestionResults(std::int32_t lTestID);

  // Frame.
  std::string ErrorMessage() const;
  std::string CurrentDate();
  std::string CheckADO();
  std::string CheckRDS();

  const std::string& connection_string() const { return m_strConnection; }

 private:
  // Opens conn with the instance's connection string, an empty user and password.
  void open(data::Connection& conn) const;
  // SaveResults' one transaction; `once` writes only an assignment that has no date taken.
  Once save_results(std::int32_t lUserID, std::int32_t lTestID, const Variant& arrQuestions,
                    const Variant& arrAnswers, bool once);

  // How a member's failure reads in ErrorMessage: its prefix in the detailed form (or the
  // detailed form without CR LF after the description), the brief form or the fixed form.
  struct FailureText {
    enum Form { detailed, detailed_no_crlf, brief, fixed } form;
    const char* prefix;
  };

  // The frame of every member that touches the database: a connection of its own, opened with
  // the instance's connection string; the member's steps run on it; a failure anywhere is
  // written into ErrorMessage in the member's form, and the member then returns its failure
  // result (`on_failure`: the value, or a function that makes it). The connection is released
  // on every path.
  template <typename OnFailure, typename Steps>
  std::invoke_result_t<Steps, data::Connection&> run_member(FailureText text, OnFailure&& on_failure, Steps&& steps) {
    return framed(true, text, std::forward<OnFailure>(on_failure), std::forward<Steps>(steps));
  }
  // The same for a member that checks its input before it touches the database: its steps
  // open the connection themselves (open(conn)) once the input has passed.
  template <typename OnFailure, typename Steps>
  std::invoke_result_t<Steps, data::Connection&> run_member_checking_first(FailureText text, OnFailure&& on_failure,
                                                                           Steps&& steps) {
    return framed(false, text, std::forward<OnFailure>(on_failure), std::forward<Steps>(steps));
  }
  template <typename OnFailure, typename Steps>
  std::invoke_result_t<Steps, data::Connection&> framed(bool open_first, FailureText text, OnFailure&& on_failure,
                                                        Steps&& steps) {
    data::Connection conn;
    try {
      if (open_first) open(conn);
      return steps(conn);
    } catch (...) {
      fail(text, std::current_exception(), conn);
      if constexpr (std::is_invocable_v<OnFailure>)
        return on_failure();
      else
        return on_failure;
    }
  }
  void fail(FailureText text, std::exception_ptr error, const data::Connection& conn);

  // The three forms of the failure text, written into m_strErrorMessage.
  // Detailed: prefix, description, CR LF (unless crlf_after_description is false), each of
  // the connection's errors followed by CR LF, "Connection string = " ... CR LF.
  void fail_detailed(const char* prefix, std::exception_ptr error, const data::Connection& conn,
                     bool crlf_after_description = true);
  // Brief: prefix immediately followed by the description.
  void fail_brief(const char* prefix, std::exception_ptr error);
  // Fixed: the prefix alone.
  void fail_fixed(const char* prefix);

  // Grading of a submitted sheet; sets m_intScore and m_intTotalCorrect, and leaves the sheet
  // read from the two arrays in `sheet` for the answers to be stored from.
  bool GradeTest(const Variant& arrQuestions, const Variant& arrAnswers, std::optional<AnswerSheet>& sheet);

  std::string m_strConnection;
  std::string m_strErrorMessage;
  std::int16_t m_intScore = 0;
  std::int16_t m_intTotalCorrect = 0;
  bool m_blnCanReview = false;
  Variant m_arrAnswers = Variant::empty_array();         // the answer table
  Variant m_arrCorrectAnswers = Variant::empty_array();  // the correct-answer list
  // Random delivery: one generator per instance, seeded once from the system's entropy
  // source (never from the clock) at its first draw. Most instances draw nothing (one is made
  // per request), and the entropy source can cost more than the request's database work.
  std::mt19937_64& random_generator();
  std::mt19937_64 m_random;
  bool m_random_seeded = false;
};

// The text of a caught failure: a ComError's description, or what() of anything else.
std::string describe(std::exception_ptr error);

}  // namespace kelvo::server
