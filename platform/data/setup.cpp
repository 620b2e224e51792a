// Creating a database from a DDL script.
#include "platform/data/setup.h"

namespace kelvo::data {

std::vector<std::string> split_sql_script(const std::string& script) {
  std::string code;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script.compare(i, 2, "--") == 0) {
      while (i < script.size() && script[i] != '\n') ++i;
      // The inner loop stops on the newline and the outer ++i then skips it, so it is put back
      // here; without it "a--x", newline, "b" would become "ab".
      code += '\n';
      continue;
    }
    code += script[i];
  }
  std::vector<std::string> statements;
  std::size_t start = 0;
  while (start < code.size()) {
    std::size_t end = code.find(';', start);
    std::string stmt = code.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The text after the last ";" is usually just a line end: "A;\nB;\n" yields "A" and "\nB", and
    // the final "\n" is dropped.
    if (stmt.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(stmt);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return statements;
}

std::vector<std::string> existing_tables(Session& session, const std::vector<std::string>& tables) {
  std::vector<std::string> found;
  for (const auto& t : tables) {
    try {
      // The condition matches no row, so the probe costs the same on a full table and only asks
      // whether the name resolves. A placeholder cannot stand for a table name, hence the joined
      // text.
      auto cursor = session.query("SELECT 1 FROM " + t + " WHERE 1 = 0", {});
      cursor->next();
      found.push_back(t);
    } catch (const ProviderError& e) {
      // A statement the engine cannot run names a missing table; any other failure (a lost
      // connection, a locked database) is not an answer.
      if (e.kind() != FailureKind::Statement) throw;
    }
  }
  return found;
}

void create_database(ConnectionTarget target, const std::string& script,
                     const std::vector<std::string>& tables, bool force) {
  // The target is a copy, so the caller's own setting stays as it was.
  target.create_if_missing = true;
  std::unique_ptr<Session> session = open_session(target);
  std::vector<std::string> present = existing_tables(*session, tables);
  if (!present.empty() && !force) {
    std::string names;
    for (const auto& t : present) names += (names.empty() ? "" : ", ") + t;
    throw automation::ComError(automation::hr::fail,
                               "The database already holds the table(s) " + names +
                                   "; nothing was changed (use --force to replace them).");
  }
  // Drops and script share one transaction, so a statement that fails halfway also brings the
  // dropped tables back.
  session->begin(true);
  try {
    // Tables go in the order of the caller's list; where the engine enforces references, a
    // referencing table has to come before the one it points to.
    for (const auto& t : present) session->execute("DROP TABLE " + t, {});
    for (const auto& stmt : split_sql_script(script)) session->execute(stmt, {});
    session->commit();
  } catch (...) {
    session->rollback();
    throw;
  }
}

}  // namespace kelvo::data
