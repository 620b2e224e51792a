// The crosstab pass on its own: grouping, column order, first cell wins, Null cells, refusals.
#include <gtest/gtest.h>

#include "platform/automation/hresult.h"
#include "platform/data/recordset.h"
#include "server/crosstab.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using automation::Variant;
using server::Crosstab;
using server::CrosstabTable;

Variant t(const char* s) { return Variant::text(s); }
Variant i4(std::int32_t v) { return Variant::i4(v); }
Variant null() { return Variant::null(); }

// Source rows (heading, pivot, cell) as a recordset, pivoted with the one heading "Who".
CrosstabTable pivot(std::vector<std::vector<Variant>> rows, std::vector<std::string> headings = {"Who"}) {
  std::vector<std::string> fields = headings;
  fields.push_back("Pivot");
  fields.push_back("Cell");
  auto source = data::Recordset::FromRows(fields, std::move(rows));
  Crosstab crosstab(std::move(headings));
  crosstab.add_all(*source);
  return crosstab.finish();
}

TEST(Crosstab, NumberColumnsInNumericOrderWithNullWhereNothingArrived) {
  // Pivot values first seen as 10, 9, 100: the columns must read 9, 10, 100, not text order.
  CrosstabTable table = pivot({{t("amy"), i4(10), t("a10")},
                               {t("amy"), i4(9), t("a9")},
                               {t("bob"), i4(100), t("b100")},
                               {t("bob"), i4(9), t("b9")}});
  EXPECT_EQ(table.fields, (std::vector<std::string>{"Who", "9", "10", "100"}));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0], (std::vector<Variant>{t("amy"), t("a9"), t("a10"), null()}));
  EXPECT_EQ(table.rows[1], (std::vector<Variant>{t("bob"), t("b9"), null(), t("b100")}));
}

TEST(Crosstab, TextColumnsInByteOrder) {
  // Upper case sorts before lower case, and a non-ASCII letter after both.
  CrosstabTable table = pivot({{t("amy"), t("b"), i4(1)},
                               {t("amy"), t("\xC3\xA9"), i4(2)},
                               {t("amy"), t("a"), i4(3)},
                               {t("amy"), t("B"), i4(4)}});
  EXPECT_EQ(table.fields, (std::vector<std::string>{"Who", "B", "a", "b", "\xC3\xA9"}));
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0], (std::vector<Variant>{t("amy"), i4(4), i4(3), i4(1), i4(2)}));
}

TEST(Crosstab, FirstCellOfAGroupAndColumnStandsEvenWhenNull) {
  CrosstabTable table = pivot({{t("amy"), i4(1), i4(0)},
                               {t("amy"), i4(1), i4(1)},
                               {t("amy"), i4(2), null()},
                               {t("amy"), i4(2), i4(1)}});
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0], (std::vector<Variant>{t("amy"), i4(0), null()}));
}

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

TEST(Crosstab, NoRowsGiveTheHeadingsAlone) {
  CrosstabTable table = pivot({}, {"Login", "ID"});
  EXPECT_EQ(table.fields, (std::vector<std::string>{"Login", "ID"}));
  EXPECT_TRUE(table.rows.empty());
}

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
      ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), automation::hr::type_mismatch);
    }
  }
}

TEST(Crosstab, RefusesASourceWithoutPivotAndCellFields) {
  auto source = data::Recordset::FromRows({"Who", "Pivot"}, {{t("amy"), i4(1)}});
  Crosstab crosstab({"Who"});
  EXPECT_THROW(crosstab.add_all(*source), ComError);
}

}  // namespace
}  // namespace kelvo::test
