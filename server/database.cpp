// The Database frame: construction, the connection pattern, failure texts, and the members
// that need no family of their own (ErrorMessage, CurrentDate, CheckADO, CheckRDS, the
// property getters).
#include "server/database.h"

#include <cstdlib>
#include <filesystem>

#include "platform/automation/ole_date.h"
#include "platform/system/module_path.h"
#include "server/connection_string.h"

namespace kelvo::server {

using automation::ComError;

namespace {

const char* const crlf = "\r\n";

std::string default_udl_path() {
  if (const char* env = std::getenv("KELVO_UDL"); env && *env) return env;
  // The component's own folder, joined to the file name as text.
  const std::string folder = system::module_folder(reinterpret_cast<const void*>(&default_udl_path));
  std::string beside = folder + system::path_separator + "Kelvo.udl";
#ifdef KELVO_SYSTEM_UDL
  // Installed under a system prefix, the component's folder is no place for a site's settings:
  // without a file beside it, the system-wide one is used.
  std::error_code ignored;
  if ((folder == KELVO_INSTALLED_BINDIR || folder == KELVO_INSTALLED_MODULEDIR) &&
      !std::filesystem::exists(beside, ignored))
    return KELVO_SYSTEM_UDL;
#endif
  return beside;
}

void seed(std::mt19937_64& generator) {
  std::random_device entropy;
  std::seed_seq seq{entropy(), entropy(), entropy(), entropy(),
                    entropy(), entropy(), entropy(), entropy()};
  generator.seed(seq);
}

}  // namespace

std::string connection_string_for(const std::string& udl_path) {
  return "File Name=" + data::quote_init_value(udl_path.empty() ? default_udl_path() : udl_path);
}

Database::Database() : Database(default_udl_path()) {}

// The path is quoted as init strings quote values, so a folder name holding ";" or quotes
// names the same file when the connection string is read back.
Database::Database(const std::string& udl_path)
    : m_strConnection("File Name=" + data::quote_init_value(udl_path)) {}

std::mt19937_64& Database::random_generator() {
  if (!m_random_seeded) {
    seed(m_random);
    m_random_seeded = true;
  }
  return m_random;
}

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ComError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void Database::open(data::Connection& conn) const { conn.Open(m_strConnection, "", ""); }

void Database::fail_detailed(const char* prefix, std::exception_ptr error,
                             const data::Connection& conn, bool crlf_after_description) {
  m_strErrorMessage = prefix + describe(error);
  if (crlf_after_description) m_strErrorMessage += crlf;
  for (const auto& e : conn.Errors()) m_strErrorMessage += e + crlf;
  m_strErrorMessage += "Connection string = " + m_strConnection + crlf;
}

void Database::fail_brief(const char* prefix, std::exception_ptr error) {
  m_strErrorMessage = prefix + describe(error);
}

void Database::fail_fixed(const char* prefix) { m_strErrorMessage = prefix; }

void Database::fail(FailureText text, std::exception_ptr error, const data::Connection& conn) {
  switch (text.form) {
    case FailureText::detailed: return fail_detailed(text.prefix, error, conn);
    case FailureText::detailed_no_crlf: return fail_detailed(text.prefix, error, conn, false);
    case FailureText::brief: return fail_brief(text.prefix, error);
    case FailureText::fixed: return fail_fixed(text.prefix);
  }
}

std::string Database::ErrorMessage() const { return m_strErrorMessage; }

std::string Database::CurrentDate() {
  return automation::general_date_text(automation::now_local());
}

std::string Database::CheckRDS() { return "RDS check successful.  The time is:  " + CurrentDate(); }

std::string Database::CheckADO() {
  // On failure the result is the failure text: the detailed form without a prefix and without
  // CR LF after the first description.
  return run_member({FailureText::detailed_no_crlf, ""}, [&] { return m_strErrorMessage; },
                    [&](data::Connection& conn) -> std::string {
                      std::string result = "ADO check successful.  The time is:  " + CurrentDate();
                      conn.Close();
                      return result;
                    });
}

std::int16_t Database::Score() const { return m_intScore; }
std::int16_t Database::TotalCorrect() const { return m_intTotalCorrect; }
bool Database::CanReview() const { return m_blnCanReview; }
Variant Database::AnswersForTest() const { return m_arrAnswers; }
Variant Database::ReviewAnswers() const { return m_arrAnswers; }
Variant Database::ReviewCorrectAnswers() const { return m_arrCorrectAnswers; }

}  // namespace kelvo::server
