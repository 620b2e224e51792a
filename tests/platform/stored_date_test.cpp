// Dates read back from a database column: only a real date of the years 100 to 9999 becomes a
// Date; other stored text stays text rather than turning into some other day.
#include <gtest/gtest.h>

#include "platform/automation/ole_date.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"
#include "platform/data/setup.h"
#include "platform/data/udl.h"
#include "tests/platform/temp_folder.h"

namespace kelvo::test {
namespace {

using automation::Variant;

TEST(StoredDate, OnlyRealDatesOfTheRangeBecomeDates) {
  ScratchFolder folder;
  const std::string init = "Provider=SQLite;Data Source=dates.db";
  data::ConnectionTarget target;
  target.init_string = init;
  target.properties = data::parse_init_string(init);
  target.base_folder = folder.path();
  data::create_database(target, "CREATE TABLE Taken (ID INTEGER, Stamp DATETIME)", {"Taken"}, false);
  data::write_udl_file(folder.file("Kelvo.udl"), init);

  const struct {
    const char* stored;
    Variant expected;
  } cases[] = {
      {"2024-02-29 08:00:00", Variant::date(automation::ole_date_from_fields({2024, 2, 29, 8, 0, 0}))},
      {"2021-02-31 08:00:00", Variant::text("2021-02-31 08:00:00")},
      {"0099-12-31", Variant::text("0099-12-31")},
      {"2026-12-15 10:11:12.345", Variant::text("2026-12-15 10:11:12.345")},
  };
  data::Connection conn;
  conn.Open("File Name=" + folder.file("Kelvo.udl"));
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
    conn.Execute("INSERT INTO Taken (ID, Stamp) VALUES (?, ?)", {Variant::i4(i), Variant::text(cases[i].stored)});
  data::Recordset rs;
  rs.Open("SELECT Stamp FROM Taken ORDER BY ID", conn);
  for (const auto& c : cases) {
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Value(0), c.expected) << c.stored;
    rs.MoveNext();
  }
}

}  // namespace
}  // namespace kelvo::test
