// A recordset that outlives its Connection object, or whose connection was closed (and maybe
// opened again) under it: it keeps its own session and its failures are reported safely.
#include <gtest/gtest.h>

#include <memory>

#include "platform/automation/convert.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"
#include "platform/data/setup.h"
#include "tests/platform/temp_folder.h"

namespace kelvo::test {
namespace {

using automation::Variant;
using data::CursorType;
using data::LockType;
using data::Recordset;

// What becomes of the Connection object after the recordset was opened on it.
enum class Fate { Released, Closed, Reopened };

std::string fate_name(Fate fate) {
  switch (fate) {
    case Fate::Released: return "Released";
    case Fate::Closed: return "Closed";
    case Fate::Reopened: return "Reopened";
  }
  return "?";
}

class RecordsetLifetime : public testing::TestWithParam<Fate> {
 protected:
  void SetUp() override {
    const std::string init = "Provider=SQLite;Data Source=life.db";
    data::ConnectionTarget target;
    target.init_string = init;
    target.properties = data::parse_init_string(init);
    target.base_folder = folder_.path();
    data::create_database(target,
                          "CREATE TABLE Items (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE);",
                          {"Items"}, false);
    data::write_udl_file(folder_.file("Kelvo.udl"), init);
  }
  std::string connection_string() const { return "File Name=" + folder_.file("Kelvo.udl"); }

  // What happens to the connection, as the parameter says; the object itself, if kept.
  void befall(std::unique_ptr<data::Connection>& conn) {
    switch (GetParam()) {
      case Fate::Released: conn.reset(); break;
      case Fate::Closed: conn->Close(); break;
      case Fate::Reopened:
        conn->Close();
        conn->Open(connection_string());
        break;
    }
  }

  ScratchFolder folder_;
};

TEST_P(RecordsetLifetime, RecordsetWorksOnAndReportsFailuresWithoutItsConnection) {
  auto conn = std::make_unique<data::Connection>();
  conn->Open(connection_string());
  conn->Execute("INSERT INTO Items (Name) VALUES ('first'), ('second')");
  Recordset rs;
  rs.Open("SELECT ID, Name FROM Items ORDER BY ID", *conn, CursorType::Keyset, LockType::Optimistic);
  befall(conn);

  // Adding through the recordset still works on the session it holds.
  rs.AddNew();
  rs.SetValue("Name", Variant::text("third"));
  rs.Update();
  EXPECT_EQ(rs.Value("Name").as_text(), "third");
  EXPECT_EQ(rs.RecordCount(), 3);

  // A refused row raises the engine's error; the connection, where it still exists, lists it.
  rs.AddNew();
  rs.SetValue("Name", Variant::text("first"));
  EXPECT_THROW(rs.Update(), data::ProviderError);
  if (conn) {
    ASSERT_EQ(conn->Errors().size(), 1u);
    EXPECT_NE(conn->Errors()[0].find("duplicate"), std::string::npos) << conn->Errors()[0];
  }
  rs.CancelUpdate();
  rs.Close();

  // What was added is in the database, seen through a new connection.
  data::Connection other;
  other.Open(connection_string());
  Recordset check;
  check.Open("SELECT COUNT(*) AS n FROM Items", other);
  EXPECT_EQ(automation::to_i4(check.Value("n")), 3);
}

TEST_P(RecordsetLifetime, ForwardOnlySetKeepsStreamingWithoutItsConnection) {
  auto conn = std::make_unique<data::Connection>();
  conn->Open(connection_string());
  for (int i = 0; i < 50; ++i) conn->Execute("INSERT INTO Items (Name) VALUES (?)", {Variant::text("n" + std::to_string(i))});
  Recordset rs;
  rs.Open("SELECT Name FROM Items ORDER BY ID", *conn);
  befall(conn);
  int read = 0;
  for (; !rs.Eof(); rs.MoveNext()) EXPECT_EQ(rs.Value("Name").as_text(), "n" + std::to_string(read++));
  EXPECT_EQ(read, 50);
}

INSTANTIATE_TEST_SUITE_P(Fates, RecordsetLifetime,
                         testing::Values(Fate::Released, Fate::Closed, Fate::Reopened),
                         [](const auto& info) { return fate_name(info.param); });

TEST(RecordsetLifetimeOpen, ClosedConnectionOpensNoRecordset) {
  data::Connection conn;
  Recordset rs;
  try {
    rs.Open("SELECT 1", conn);
    ADD_FAILURE() << "opened";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.description(), "Operation is not allowed when the object is closed.");
  }
  EXPECT_FALSE(rs.IsOpen());
}

}  // namespace
}  // namespace kelvo::test
