// The crosstab pass on its own: grouping, column order, first cell wins, Null cells, refusals.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "platform/automation/hresult.h"
#include "platform/data/recordset.h"
#include "server/crosstab.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using automation::Variant;
using server::Crosstab;

// Runs the crosstab with a recordset at each end: source rows enter through one, add_all and then
// finish turn them into fields and compact rows, and a second recordset reads those back. The
// pivot helper packs that path into one call for tests that compare whole tables. For random input
// the expected table comes from a separate, plain reading of the rules. The last test skips the
// helper and works the result recordset directly, by moves, bulk read and close.
Variant t(const char* s) { return Variant::text(s); }
Variant i4(std::int32_t v) { return Variant::i4(v); }
Variant null() { return Variant::null(); }

// A finished crosstab as the caller sees it: its fields and every row read out in full
// through the recordset that serves it.
struct CrosstabTable {
  std::vector<std::string> fields;
  std::vector<std::vector<Variant>> rows;
};

// Source rows (heading, pivot, cell) as a recordset, pivoted with the one heading "Who".
CrosstabTable pivot(std::vector<std::vector<Variant>> rows, std::vector<std::string> headings = {"Who"}) {
  // Pivot and Cell follow the headings, so a source row needs two values more than there are
  // headings: four for Who and When. The headings are copied here because the list itself is moved
  // into the crosstab below.
  std::vector<std::string> fields = headings;
  fields.push_back("Pivot");
  fields.push_back("Cell");
  auto source = data::Recordset::FromRows(fields, std::move(rows));
  Crosstab crosstab(std::move(headings));
  crosstab.add_all(*source);
  // The qualifier is needed, since CrosstabTable alone means the read-out struct above.
  server::CrosstabTable finished = crosstab.finish();
  auto result = data::Recordset::FromSource(finished.fields, finished.rows);
  CrosstabTable table{result->FieldNames(), {}};
  // Eof is tested before the first read, so an empty result gives no rows and Value is not called.
  for (; !result->Eof(); result->MoveNext()) {
    std::vector<Variant> row;
    for (int i = 0; i < result->FieldCount(); ++i) row.push_back(result->Value(i));
    table.rows.push_back(std::move(row));
  }
  return table;
}

TEST(Crosstab, NumberColumnsInNumericOrderWithNullWhereNothingArrived) {
  // Pivot values first seen as 10, 9, 100: the columns must read 9, 10, 100, not text order.
  CrosstabTable table = pivot({{t("amy"), i4(10), t("a10")},
                               {t("amy"), i4(9), t("a9")},
                               {t("bob"), i4(100), t("b100")},
                               {t("bob"), i4(9), t("b9")}});
  EXPECT_EQ(table.fields, (std::vector<std::string>{"Who", "9", "10", "100"}));
  ASSERT_EQ(table.rows.size(), 2u);
  // Amy's a10 arrived before a9 but stands after it, because cells follow the column order and not
  // the order of arrival. Nothing arrived for her under 100, hence the Null at the end.
  EXPECT_EQ(table.rows[0], (std::vector<Variant>{t("amy"), t("a9"), t("a10"), null()}));
  EXPECT_EQ(table.rows[1], (std::vector<Variant>{t("bob"), t("b9"), null(), t("b100")}));
}

TEST(Crosstab, TextColumnsInByteOrder) {
  // Upper case sorts before lower case, and a non-ASCII letter after both.
  CrosstabTable table = pivot({{t("amy"), t("b"), i4(1)},
                               {t("amy"), t("\xC3\xA9"), i4(2)},
                               {t("amy"), t("a"), i4(3)},
                               {t("amy"), t("B"), i4(4)}});
  // The first bytes run 0x42, 0x61, 0x62, 0xC3. The cells arrived as 1 to 4 under b, é, a, B, so
  // in column order they read 4, 3, 1, 2.
  EXPECT_EQ(table.fields, (std::vector<std::string>{"Who", "B", "a", "b", "\xC3\xA9"}));
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0], (std::vector<Variant>{t("amy"), i4(4), i4(3), i4(1), i4(2)}));
}

// Column 2 receives Null and then 1, and must stay Null. Whether a cell has arrived therefore
// cannot be judged from its value; a Null that arrived and a Null that marks a gap look the same.
TEST(Crosstab, FirstCellOfAGroupAndColumnStandsEvenWhenNull) {
  CrosstabTable table = pivot({{t("amy"), i4(1), i4(0)},
                               {t("amy"), i4(1), i4(1)},
                               {t("amy"), i4(2), null()},
                               {t("amy"), i4(2), i4(1)}});
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0], (std::vector<Variant>{t("amy"), i4(0), null()}));
}

// The first two rows share a Null in When and still merge, so Null counts as equal to Null here,
// unlike in an SQL comparison. The third row differs only in When and the fourth only in Who, and
// each starts a row of its own.
TEST(Crosstab, GroupsAreAdjacentRowsEqualInEveryHeadingNullsIncluded) {
  CrosstabTable table = pivot({{t("amy"), null(), i4(1), i4(11)},
                               {t("amy"), null(), i4(2), i4(12)},
                               {t("amy"), i4(5), i4(1), i4(21)},
                               {t("bob"), i4(5), i4(2), i4(31)}},
                              {"Who", "When"});
  EXPECT_EQ(table.fields, (std::vector<std::string>{"Who", "When", "1", "2"}));
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0], (std::vector<Variant>{t("amy"), null(), i4(11), i4(12)}));
  EXPECT_EQ(table.rows[1], (std::vector<Variant>{t("amy"), i4(5), i4(21), null()}));
  EXPECT_EQ(table.rows[2], (std::vector<Variant>{t("bob"), i4(5), null(), i4(31)}));
}

// Columns come from pivot values met in the source, so without rows there are none to add after
// the headings.
TEST(Crosstab, NoRowsGiveTheHeadingsAlone) {
  CrosstabTable table = pivot({}, {"Login", "ID"});
  EXPECT_EQ(table.fields, (std::vector<std::string>{"Login", "ID"}));
  EXPECT_TRUE(table.rows.empty());
}

// Numbers and text may not mix as column headings, and the mix is tried both ways round so that
// the kind seen first makes no difference. The error may come from any step inside pivot; only its
// code is fixed.
TEST(Crosstab, RefusesPivotValuesThatCannotHeadAColumn) {
  struct Case {
    const char* name;
    std::vector<std::vector<Variant>> rows;
  } cases[] = {
      {"null", {{t("amy"), null(), i4(1)}}},
      {"boolean", {{t("amy"), Variant::boolean(true), i4(1)}}},
      {"number then text", {{t("amy"), i4(1), i4(1)}, {t("amy"), t("x"), i4(1)}}},
      {"text then number", {{t("amy"), t("x"), i4(1)}, {t("amy"), i4(1), i4(1)}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pivot(c.rows);
      // Reached only when pivot returns; without this line an accepted value would pass the test
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), automation::hr::type_mismatch);
    }
  }
}

TEST(Crosstab, RefusesASourceWithoutPivotAndCellFields) {
  auto source = data::Recordset::FromRows({"Who", "Pivot"}, {{t("amy"), i4(1)}});
  Crosstab crosstab({"Who"});
  // The constructor sees only the headings, so add_all is the first call that can find the Cell
  // field missing.
  EXPECT_THROW(crosstab.add_all(*source), ComError);
}

// The crosstab rules read plainly: adjacent equal headings form a row, columns are the
// distinct pivot numbers in order, a cell is the first value that arrived for it, else Null.
CrosstabTable reference_pivot(const std::vector<std::vector<Variant>>& source) {
  std::set<std::int32_t> pivots;
  // The set drops repeats and sorts by number, which gives the column order directly.
  for (const auto& r : source) pivots.insert(r[1].as_i4());
  CrosstabTable table{{"Who"}, {}};
  std::map<std::int32_t, std::size_t> column;
  for (std::int32_t p : pivots) {
    // Taken before the name is added, so the smallest pivot gets index 1, right after Who at 0.
    column[p] = table.fields.size();
    table.fields.push_back(std::to_string(p));
  }
  std::vector<std::vector<bool>> arrived;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Only the row just before is compared, so headings a, b, a give three rows and the second a
    // does not rejoin the first.
    if (i == 0 || !(source[i][0] == source[i - 1][0])) {
      table.rows.emplace_back(table.fields.size(), null());
      table.rows.back()[0] = source[i][0];
      arrived.emplace_back(table.fields.size(), false);
    }
    const std::size_t c = column[source[i][1].as_i4()];
    // The flag decides, not the cell: a Null that arrived first blocks a later value.
    if (!arrived.back()[c]) table.rows.back()[c] = source[i][2];
    arrived.back()[c] = true;
  }
  return table;
}

TEST(Crosstab, CompactRowsReadBackAsTheDenseTable) {
  // Many sparse rows over a wide pivot, with repeated cells, Null cells and a heading that
  // comes back after another: every value read through the recordset is the dense table's.
  std::mt19937 random(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<Variant>> source;
    // From 0 to 59 rows, so an empty source can come up too.
    const int rows = pick(60);
    for (int i = 0; i < rows; ++i) {
      const Variant who = t(std::string(1, static_cast<char>('a' + pick(3))).c_str());
      const Variant cell = pick(5) == 0 ? null() : i4(pick(1000));
      // Pivots run from -100 to 199, which brings in negative column headings, where text order
      // and numeric order differ.
      source.push_back({who, i4(pick(300) - 100), cell});
    }
    SCOPED_TRACE(round);
    const CrosstabTable expected = reference_pivot(source), got = pivot(source);
    ASSERT_EQ(got.fields, expected.fields);
    ASSERT_EQ(got.rows, expected.rows);
  }
}

TEST(Crosstab, RecordsetOverCompactRowsMovesAndCountsAsAStaticSet) {
  std::vector<std::vector<Variant>> source = {{t("amy"), i4(2), t("a2")}, {t("bob"), i4(1), t("b1")},
                                              {t("cat"), i4(3), null()}};
  auto input = data::Recordset::FromRows({"Who", "Pivot", "Cell"}, source);
  Crosstab crosstab({"Who"});
  crosstab.add_all(*input);
  server::CrosstabTable finished = crosstab.finish();
  auto rs = data::Recordset::FromSource(finished.fields, finished.rows);
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_FALSE(rs->Bof());
  rs->MoveLast();
  EXPECT_EQ(rs->Value("Who"), t("cat"));
  // Cat's only cell is Null, yet column 3 exists: the pivot value makes the column, whatever its
  // cell holds.
  EXPECT_TRUE(rs->Value("3").is_null());
  // Going back after MoveLast requires rows that can be read again and out of order, not just once
  // forward.
  rs->MoveFirst();
  EXPECT_EQ(rs->Value("2"), t("a2"));
  EXPECT_TRUE(rs->Value("1").is_null());
  rs->MoveNext();
  EXPECT_EQ(rs->Value("1"), t("b1"));
  EXPECT_EQ(rs->Value(0), t("bob"));
  // GetRows starts at the current row, which is bob at this point; without the move amy would be
  // missing and the row indexes below would shift.
  rs->MoveFirst();
  automation::SafeArray all = rs->GetRows();  // (field, row)
  // The fields are Who, 1, 2, 3, so index {2, 0} is amy's cell in column "2" and {1, 0} her empty
  // one in column "1".
  EXPECT_EQ(all.at({0, 2}), t("cat"));
  EXPECT_EQ(all.at({2, 0}), t("a2"));
  EXPECT_TRUE(all.at({1, 0}).is_null());
  EXPECT_TRUE(rs->Eof());
  EXPECT_THROW(rs->AddNew(), ComError);  // read-only, as before
  rs->Close();
  // A closed recordset refuses even Eof, rather than reporting that it is at the end.
  EXPECT_THROW(rs->Eof(), ComError);
}

}  // namespace
}  // namespace kelvo::test
