// Connection and Recordset over SQLite: cursor kinds, adding and changing rows, typed values,
// provider errors, transactions, and parameters that reach the engine verbatim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "platform/automation/convert.h"
#include "platform/automation/ole_date.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"
#include "platform/data/setup.h"
#include "tests/platform/temp_folder.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using automation::SafeArray;
using automation::Variant;
using automation::VarType;
using data::CursorType;
using data::LockType;
using data::Recordset;

// Later tests lean on this schema. Items_Name makes a repeated Name a refusal, Pairs has a key of
// two columns, and Loose has no declared key, so two of its rows can be equal. The declared types
// matter too: SQLite would store most values in any of these columns, so it is the declaration
// that tells the reading code to return SMALLINT as I2, BOOLEAN as Bool and DATETIME as a date.
const char* const script = R"(
CREATE TABLE Items (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  Amount SMALLINT,
  Flag BOOLEAN,
  Taken DATETIME,
  Ratio REAL
);
CREATE UNIQUE INDEX Items_Name ON Items (Name);
CREATE TABLE Pairs (A INTEGER NOT NULL, B INTEGER NOT NULL, Note TEXT, PRIMARY KEY (A, B));
CREATE TABLE Loose (Note TEXT);
)";

// "I2 7, Null": values with their types, for readable failure messages.
std::string shown(const std::vector<Variant>& values) {
  std::string out;
  for (const Variant& v : values) {
    out += out.empty() ? "" : ", ";
    out += automation::var_type_name(v.type());
    // A null or empty value has no text to show, so its type name stands alone; the check also
    // keeps such values away from to_text.
    if (!v.is_null() && !v.is_empty()) out += " " + automation::to_text(v);
  }
  return out;
}

// Only text is lowered, so lower_word must already be in lower case or it can never match a
// capital. This is a plain substring search: "duplicate" is also found inside "duplicates".
bool contains_word(std::string text, const std::string& lower_word) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char holding a UTF-8 byte can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(lower_word) != std::string::npos;
}

// A small database of three tables in a temporary folder, reached through its data-link file.
class DataTest : public testing::Test {
 protected:
  // The order matters. The database file is made first, then the link file that names it, and then
  // the connection opens through that link; opening does not create a missing database, as
  // MissingDatabaseFileIsNotCreated checks. The data source is a bare file name, so base_folder is
  // what puts test.db into the scratch folder, next to the link file.
  void SetUp() override {
    const std::string init = "Provider=SQLite;Data Source=test.db";
    data::ConnectionTarget target;
    target.init_string = init;
    target.properties = data::parse_init_string(init);
    target.base_folder = folder_.path();
    data::create_database(target, script, {"Items", "Pairs", "Loose"}, false);
    data::write_udl_file(udl(), init);
    conn_.Open(connection_string());
  }

  std::string udl() const { return folder_.file("Kelvo.udl"); }
  std::string connection_string() const { return "File Name=" + udl(); }
  data::Connection& conn() { return conn_; }

  // Runs one INSERT per name. Outside a transaction each insert is committed on its own, so when a
  // later name is refused as a duplicate the earlier ones stay. Inside a transaction they stand or
  // fall with it.
  void add_items(std::initializer_list<const char*> names) {
    for (const char* n : names) conn_.Execute("INSERT INTO Items (Name) VALUES (?)", {Variant::text(n)});
  }

  // Reads through a second connection, so what is checked is what the database holds.
  std::vector<std::vector<Variant>> rows(const std::string& sql, const std::vector<Variant>& params = {}) {
    // Opened anew on each call and from the connection string, so it works even while conn_ is
    // closed. Rows that conn_ has inserted but not committed are not visible here, which is what
    // the transaction tests count on.
    data::Connection other;
    other.Open(connection_string());
    Recordset rs;
    rs.Open(sql, other, CursorType::Static, LockType::ReadOnly, params);
    std::vector<std::vector<Variant>> out;
    for (; !rs.Eof(); rs.MoveNext()) {
      std::vector<Variant> row;
      for (int i = 0; i < rs.FieldCount(); ++i) row.push_back(rs.Value(i));
      out.push_back(std::move(row));
    }
    return out;
  }
  // Fetches the whole table and counts the rows. The table name is joined into the SQL because a
  // parameter can stand for a value but not for an identifier.
  std::size_t count(const std::string& table) { return rows("SELECT * FROM " + table).size(); }

 private:
  // Members are destroyed in reverse order, so declaring the folder first means the connection
  // goes away before the folder that holds its database file. Swapping the two would remove the
  // folder under an open database.
  ScratchFolder folder_;
  data::Connection conn_;
};

// ---- cursor behaviour, per cursor type ----

struct CursorCase {
  const char* name;
  CursorType cursor;
  LockType lock;
  bool scrolls;  // static and keyset sets move back and know their count
};

// DataTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base. The suites below combine the two in the same
// way.
class CursorKind : public DataTest, public testing::WithParamInterface<CursorCase> {
 protected:
  void open(Recordset& rs, const std::string& sql) { rs.Open(sql, conn(), GetParam().cursor, GetParam().lock); }
};

// An empty set differs from a walked one: both Bof and Eof are true from the start. The field
// names must still be known, since they come from the statement and not from a row.
TEST_P(CursorKind, EmptySetIsAtBofAndEof) {
  Recordset rs;
  open(rs, "SELECT ID, Name FROM Items");
  EXPECT_TRUE(rs.Bof());
  EXPECT_TRUE(rs.Eof());
  // A forward-only set reports -1, count not known, even here where it is already at its end. The
  // sets that scroll report a true 0.
  EXPECT_EQ(rs.RecordCount(), GetParam().scrolls ? 0 : -1);
  EXPECT_EQ(rs.FieldNames(), (std::vector<std::string>{"ID", "Name"}));
  EXPECT_THROW(rs.Value("Name"), ComError);
  // Moving on from Eof is an error, not a silent no-op, so a loop that forgets to test Eof fails
  // at once.
  EXPECT_THROW(rs.MoveNext(), ComError);
  EXPECT_THROW(rs.MoveLast(), ComError);
}

// The usual reading loop: Eof is tested before each read, so the same loop also fits an empty set.
// After the last row the set stands at Eof with no current row, and both a further move and a read
// are refused.
TEST_P(CursorKind, WalksTheRowsInOrderAndRefusesToPassEof) {
  add_items({"a", "b", "c"});
  Recordset rs;
  open(rs, "SELECT Name FROM Items ORDER BY Name");
  EXPECT_FALSE(rs.Bof());
  EXPECT_EQ(rs.RecordCount(), GetParam().scrolls ? 3 : -1);
  std::vector<std::string> seen;
  // The field is selected as Name but read as "name": fields are found whatever their letter case.
  for (; !rs.Eof(); rs.MoveNext()) seen.push_back(rs.Value("name").as_text());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  // Running off the end sets Eof alone. Bof remains false because the set did have rows.
  EXPECT_FALSE(rs.Bof());
  EXPECT_THROW(rs.MoveNext(), ComError);
  EXPECT_THROW(rs.Value(0), ComError);
}

TEST_P(CursorKind, MoveLastAndMoveFirstOnlyWhereTheSetScrolls) {
  add_items({"a", "b", "c"});
  Recordset rs;
  open(rs, "SELECT Name FROM Items ORDER BY Name");
  rs.MoveFirst();  // already on the first row: allowed for every kind
  EXPECT_EQ(rs.Value("Name"), Variant::text("a"));
  if (GetParam().scrolls) {
    rs.MoveLast();
    EXPECT_EQ(rs.Value("Name"), Variant::text("c"));
    EXPECT_EQ(rs.RecordCount(), 3);
    rs.MoveFirst();
    EXPECT_EQ(rs.Value("Name"), Variant::text("a"));
    // Starting from "a", three moves pass "b" and "c" and land on Eof. MoveFirst must bring the
    // set back from there, not just from a row.
    rs.MoveNext();
    rs.MoveNext();
    rs.MoveNext();
    ASSERT_TRUE(rs.Eof());
    rs.MoveFirst();
    EXPECT_EQ(rs.Value("Name"), Variant::text("a"));
  } else {
    // A forward-only set cannot return to a row it has passed. MoveFirst was accepted above while
    // still on "a", but after one MoveNext it is refused, and so is MoveLast at any point tried
    // here.
    EXPECT_THROW(rs.MoveLast(), ComError);
    rs.MoveNext();
    EXPECT_THROW(rs.MoveFirst(), ComError);
    // A refused move leaves the position alone.
    EXPECT_EQ(rs.Value("Name"), Variant::text("b"));
  }
}

// GetRows returns an array indexed by field first and row second, starting at the current row.
// With "a" skipped, two rows are left, so at({1, 0}) is field 1 (Name) of "b" and at({1, 1}) is
// Name of "c".
TEST_P(CursorKind, GetRowsGivesFieldsByRowsFromTheCurrentRow) {
  add_items({"a", "b", "c"});
  Recordset rs;
  open(rs, "SELECT ID, Name FROM Items ORDER BY Name");
  rs.MoveNext();
  SafeArray rows = rs.GetRows();
  ASSERT_EQ(rows.dims(), 2u);
  // A bound is a lower index and a count. Both dimensions are {0, 2} here by coincidence: two
  // fields in the first, two remaining rows in the second.
  EXPECT_EQ(rows.bound(0), (automation::ArrayBound{0, 2}));
  EXPECT_EQ(rows.bound(1), (automation::ArrayBound{0, 2}));
  EXPECT_EQ(rows.at({1, 0}), Variant::text("b"));
  EXPECT_EQ(rows.at({1, 1}), Variant::text("c"));
  EXPECT_EQ(rows.at({0, 0}).type(), VarType::I4);
  EXPECT_TRUE(rs.Eof());

  // At Eof a second call is not an error. It gives an array with the field dimension intact and
  // zero rows, so callers can read the bounds without a special case.
  SafeArray none = rs.GetRows();
  EXPECT_EQ(none.bound(0), (automation::ArrayBound{0, 2}));
  EXPECT_EQ(none.bound(1), (automation::ArrayBound{0, 0}));
}

// TakeRows hands over the remaining rows as a list of rows, so an element is taken[row][field],
// the reverse of the index order of GetRows. Like GetRows it begins at the current row and leaves
// the set at Eof.
TEST_P(CursorKind, TakeRowsMovesTheRowsFromTheCurrentOneAndLeavesTheSetAtEof) {
  add_items({"a", "b", "c"});
  Recordset rs;
  open(rs, "SELECT ID, Name FROM Items ORDER BY Name");
  if (!GetParam().scrolls) {
    // A forward-only set holds one row at a time: it has no rows to hand over.
    EXPECT_THROW(rs.TakeRows(), ComError);
    // The refusal must not use up the current row: the set still stands on "a" and can be read on.
    EXPECT_EQ(rs.Value("Name"), Variant::text("a"));
    return;
  }
  rs.MoveNext();
  std::vector<std::vector<Variant>> taken = rs.TakeRows();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0][1], Variant::text("b"));
  EXPECT_EQ(taken[1][1], Variant::text("c"));
  EXPECT_EQ(taken[0][0].type(), VarType::I4);
  EXPECT_TRUE(rs.Eof());
  EXPECT_THROW(rs.Value(0), ComError);
  // Taking again at Eof yields an empty list rather than an error, unlike MoveNext in the same
  // position.
  EXPECT_TRUE(rs.TakeRows().empty());
}

// The scrolls flag holds the expectation, so a new cursor kind needs just one more line here. The
// name becomes part of the test's name, which GoogleTest limits to letters, digits and
// underscores; that is why the cases use underscores instead of blanks.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CursorKind,
    testing::Values(CursorCase{"forward_only", CursorType::ForwardOnly, LockType::ReadOnly, false},
                    CursorCase{"static", CursorType::Static, LockType::ReadOnly, true},
                    CursorCase{"keyset", CursorType::Keyset, LockType::Optimistic, true},
                    CursorCase{"dynamic", CursorType::Dynamic, LockType::Optimistic, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- rows read straight into an array ----

// Row counts on both sides of the reader's block sizes (8, then 16, 32... rows), so the one-block
// and the many-block layouts are both checked against what a static set reads.
class ReadRowsCount : public DataTest, public testing::WithParamInterface<int> {};

TEST_P(ReadRowsCount, LaysOutEveryRowAsAStaticSetReadsIt) {
  // Counting from 1000 keeps the numbers at four digits up to the largest size, item1000 to
  // item1299, so order by Name equals order of insertion. With bare numbers item10 would sort
  // before item9.
  for (int i = 0; i < GetParam(); ++i)
    conn().Execute("INSERT INTO Items (Name, Amount, Flag) VALUES (?, ?, ?)",
                   {Variant::text("item" + std::to_string(1000 + i)), Variant::i2(static_cast<std::int16_t>(i)),
                    Variant::boolean(i % 2 == 0)});
  const std::string sql = "SELECT ID, Name, Amount, Flag FROM Items ORDER BY Name";
  // Columns in another order, one named in another letter case, one left Empty, one twice.
  SafeArray a = data::ReadRows(conn(), sql, {}, {"name", "", "Flag", "ID", "Name"}, 100000);
  // The reference is read by a static set on a second connection, so ReadRows is compared with an
  // independent read path. Both statements sort by the unique Name, so row r is the same row in
  // both.
  const std::vector<std::vector<Variant>> want = rows(sql);
  // ReadRows lays its array out as rows by columns, the opposite of GetRows. With no rows the
  // first count is 0 but the second is still 5, one for each requested name.
  ASSERT_EQ(a.bound(0).count, GetParam());
  ASSERT_EQ(a.bound(1).count, 5);
  for (std::int32_t r = 0; r < GetParam(); ++r) {
    // The reference row holds ID, Name, Amount, Flag in select order, while the array follows the
    // requested names. So array column 2 (Flag) is compared with w[3], column 3 (ID) with w[0],
    // and columns 0 and 4 both with w[1].
    const std::vector<Variant>& w = want[static_cast<std::size_t>(r)];
    EXPECT_EQ(a.at({r, 0}), w[1]) << "row " << r;
    EXPECT_TRUE(a.at({r, 1}).is_empty()) << "row " << r;
    EXPECT_EQ(a.at({r, 2}), w[3]) << "row " << r;
    EXPECT_EQ(a.at({r, 3}), w[0]) << "row " << r;
    EXPECT_EQ(a.at({r, 4}), w[1]) << "row " << r;
    EXPECT_EQ(a.at({r, 2}).type(), VarType::Bool);
  }
}

// With blocks of 8, 16, 32, 64 and 128 rows, 8 just fills the first and 9 opens the second; 24
// fills two and 25 opens the third. The first five blocks hold 248 rows, so 300 reaches a sixth
// that stays partly filled.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadRowsCount, testing::Values(0, 1, 8, 9, 24, 25, 300));

// A call site's hint: the row count of its last call, offered against lists of the same size,
// longer ones (the hinted block fills and the rest goes into further blocks) and much shorter
// ones (moved to storage of their size).
struct HintCase {
  const char* name;
  std::size_t hinted;
  int rows;
};

class ReadRowsHint : public DataTest, public testing::WithParamInterface<HintCase> {};

// The hint may affect how room is made but not what is read: whatever count is offered, the array
// must equal the reference. The two unnamed columns leave gaps in the layout, which have to stay
// Empty in each row.
TEST_P(ReadRowsHint, ReadsWhatAStaticSetReadsAndRemembersTheCount) {
  for (int i = 0; i < GetParam().rows; ++i)
    conn().Execute("INSERT INTO Items (Name, Amount) VALUES (?, ?)",
                   {Variant::text("item" + std::to_string(1000 + i)), Variant::i2(static_cast<std::int16_t>(i))});
  const std::string sql = "SELECT ID, Name, Amount FROM Items ORDER BY Name";
  data::RowCountHint hint;
  // Sets the hint as if an earlier call had read that many rows.
  hint.remember(GetParam().hinted);
  SafeArray a = data::ReadRows(conn(), sql, {}, {"Name", "", "Amount", "", "ID"}, 100000, &hint);
  // The same object is input and output: ReadRows replaces the offered count with the one it
  // really read, so a wrong guess lasts for one call.
  EXPECT_EQ(hint.rows(), static_cast<std::size_t>(GetParam().rows));
  const std::vector<std::vector<Variant>> want = rows(sql);
  ASSERT_EQ(a.bound(0).count, GetParam().rows);
  ASSERT_EQ(a.bound(1).count, 5);
  for (std::int32_t r = 0; r < GetParam().rows; ++r) {
    const std::vector<Variant>& w = want[static_cast<std::size_t>(r)];
    EXPECT_EQ(a.at({r, 0}), w[1]) << "row " << r;
    EXPECT_TRUE(a.at({r, 1}).is_empty()) << "row " << r;
    EXPECT_EQ(a.at({r, 2}), w[2]) << "row " << r;
    EXPECT_TRUE(a.at({r, 3}).is_empty()) << "row " << r;
    EXPECT_EQ(a.at({r, 4}), w[0]) << "row " << r;
  }
  // The caller holds no more than twice the room its rows need (or 8 rows').
  EXPECT_LE(a.elements().capacity(), std::max<std::size_t>(8 * 5, 2 * a.elements().size() + 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadRowsHint,
                         testing::Values(HintCase{"none_yet", 0, 300}, HintCase{"same", 300, 300},
                                         HintCase{"one_row_more", 300, 301}, HintCase{"one_row_fewer", 300, 299},
                                         HintCase{"far_fewer", 300, 3}, HintCase{"none_now", 300, 0},
                                         HintCase{"short_hint", 9, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataTest, ReadRowsMakesNoMoreRoomThanItsBoundAllowsWhateverTheHint) {
  add_items({"a", "b", "c"});
  const std::string sql = "SELECT ID, Name FROM Items";
  data::RowCountHint hint;
  // Room for this many rows cannot be made at all: only the bound keeps the read possible.
  hint.remember(std::numeric_limits<std::size_t>::max() / 64);
  // Three rows under a bound of three pass: the bound is the highest row count allowed, not the
  // first one refused.
  EXPECT_EQ(data::ReadRows(conn(), sql, {}, {"ID", "Name"}, 3, &hint).bound(0).count, 3);
  EXPECT_EQ(hint.rows(), 3u);
  // The read above has overwritten the hint with 3, so the huge count must be set again for the
  // second half to test anything.
  hint.remember(std::numeric_limits<std::size_t>::max() / 64);
  try {
    data::ReadRows(conn(), sql, {}, {"ID", "Name"}, 2, &hint);
    FAIL() << "a third row passed a bound of two";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), automation::hr::overflow);
  }
}

// Two refusals with their own codes. A name that matches no field is bad_index, in contrast to an
// unnamed column, which is left Empty; a row past the bound is overflow, not a silently shortened
// list.
TEST_F(DataTest, ReadRowsRefusesAnUnknownColumnAndARowBeyondItsBound) {
  add_items({"a", "b", "c"});
  const std::string sql = "SELECT ID, Name FROM Items";
  try {
    data::ReadRows(conn(), sql, {}, {"ID", "Nmae"}, 10);
    FAIL() << "an unknown column was read";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), automation::hr::bad_index);
  }
  EXPECT_EQ(data::ReadRows(conn(), sql, {}, {"ID"}, 3).bound(0).count, 3);
  try {
    data::ReadRows(conn(), sql, {}, {"ID"}, 2);
    FAIL() << "a third row passed a bound of two";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), automation::hr::overflow);
  }
}

// ReadRows opens no Recordset in the caller's hands, so the connection is the place left to look
// up the message after the throw. The message is searched in lower case for the column that does
// not exist.
TEST_F(DataTest, ReadRowsLeavesTheEnginesErrorOnTheConnection) {
  EXPECT_THROW(data::ReadRows(conn(), "SELECT Nothing FROM Items", {}, {"Nothing"}, 10), data::ProviderError);
  ASSERT_FALSE(conn().Errors().empty());
  EXPECT_TRUE(contains_word(conn().Errors().front(), "nothing"));
}

// ---- adding and changing rows ----

using Changes = DataTest;

// The condition ID = 0 matches no row, as AUTOINCREMENT numbers start at 1, which gives an empty
// set that still knows its table and can take new rows. Adding twice through the same set shows
// that Update leaves it ready for the next AddNew.
TEST_F(Changes, AddNewThenUpdateStandsOnTheNewRowWithItsId) {
  Recordset rs;
  rs.Open("SELECT * FROM Items WHERE ID = 0", conn(), CursorType::Keyset, LockType::Optimistic);
  std::vector<std::int32_t> ids;
  for (const char* name : {"first", "second"}) {
    rs.AddNew();
    rs.SetValue("Name", Variant::text(name));
    rs.SetValue("amount", Variant::i2(3));
    rs.Update();
    // The ID was not assigned by the test. It can be read straight after Update, without a new
    // query, because the set then stands on the row as the database stored it.
    ASSERT_EQ(rs.Value("ID").type(), VarType::I4);
    ids.push_back(rs.Value("ID").as_i4());
    EXPECT_EQ(rs.Value("Name"), Variant::text(name));
    EXPECT_TRUE(rs.Value("Flag").is_null());  // not set: the column's default
  }
  EXPECT_GT(ids[0], 0);
  EXPECT_GT(ids[1], ids[0]);
  EXPECT_EQ(rows("SELECT Name, Amount FROM Items WHERE ID = ?", {Variant::i4(ids[1])}),
            (std::vector<std::vector<Variant>>{{Variant::text("second"), Variant::i2(3)}}));
}

// The set holds the pairs (1, 1) and (1, 2), and MoveNext stands on the second. Update must find
// the row by the key it was read with, (1, 2), although the pending values already say (1, 7); a
// search by the new key would match nothing.
TEST_F(Changes, AssignmentsOnTheCurrentRowChangeOnlyThatRow) {
  conn().Execute("INSERT INTO Pairs (A, B, Note) VALUES (1, 1, 'one'), (1, 2, 'two'), (2, 1, 'other')");
  Recordset rs;
  rs.Open("SELECT * FROM Pairs WHERE A = 1 ORDER BY B", conn(), CursorType::Keyset, LockType::Optimistic);
  rs.MoveNext();
  rs.SetValue("Note", Variant::text("changed"));
  rs.SetValue("B", Variant::i4(7));  // the key itself may change: the row is found by its old key
  rs.Update();
  EXPECT_EQ(rs.Value("B"), Variant::i4(7));
  // The whole table is compared, so a condition on half of the key would show: A = 1 alone would
  // also change (1, 1), and B alone might touch the row of A = 2.
  EXPECT_EQ(rows("SELECT A, B, Note FROM Pairs ORDER BY A, B"),
            (std::vector<std::vector<Variant>>{{Variant::i4(1), Variant::i4(1), Variant::text("one")},
                                               {Variant::i4(1), Variant::i4(7), Variant::text("changed")},
                                               {Variant::i4(2), Variant::i4(1), Variant::text("other")}}));
}

// The two rows are equal and the table declares no key, so no condition on their values could pick
// out one of them. The assignment itself is accepted; it is Update that refuses, and both rows
// must keep their old value.
TEST_F(Changes, ARowOfATableWithNoKeyCannotBeChanged) {
  conn().Execute("INSERT INTO Loose (Note) VALUES ('a'), ('a')");
  Recordset rs;
  rs.Open("SELECT * FROM Loose", conn(), CursorType::Keyset, LockType::Optimistic);
  rs.SetValue("Note", Variant::text("b"));
  EXPECT_THROW(rs.Update(), ComError);
  EXPECT_EQ(rows("SELECT Note FROM Loose WHERE Note = 'a'").size(), 2u);
}

// Pending values live in the recordset until Update. Cancelling an add goes back to the row that
// was current before AddNew, and cancelling an edit brings back the values that were read.
TEST_F(Changes, CancelUpdateDiscardsAPendingAddOrEdit) {
  add_items({"kept"});
  Recordset rs;
  rs.Open("SELECT * FROM Items", conn(), CursorType::Keyset, LockType::Optimistic);
  rs.AddNew();
  rs.SetValue("Name", Variant::text("dropped"));
  rs.CancelUpdate();
  EXPECT_EQ(rs.Value("Name"), Variant::text("kept"));
  rs.SetValue("Name", Variant::text("edited"));
  EXPECT_EQ(rs.Value("Name"), Variant::text("edited"));  // the pending value, as ADO shows it
  rs.CancelUpdate();
  EXPECT_EQ(rs.Value("Name"), Variant::text("kept"));
  // After a cancel, Update must have nothing left to write. The check below would show either the
  // dropped row or the edited name if something had stayed pending.
  rs.Update();  // nothing pending: nothing written
  EXPECT_EQ(rows("SELECT Name FROM Items"), (std::vector<std::vector<Variant>>{{Variant::text("kept")}}));
}

// A new row is read back as stored (defaults filled in) from any kind of table, including
// one without rowids and one with a column of its own named rowid.
struct ReadBackCase {
  const char* name;
  const char* ddl;
  const char* table;
};

class ReadBack : public DataTest, public testing::WithParamInterface<ReadBackCase> {};

// The table is created here because it is not part of the common script. The row 'old' is there as
// a decoy: its Note is 'kept', so reading back the wrong row after Update would not give 'fresh'.
TEST_P(ReadBack, AddNewStandsOnTheRowAsStored) {
  conn().Execute(GetParam().ddl);
  const std::string table = GetParam().table;
  conn().Execute("INSERT INTO " + table + " (Code, Note) VALUES ('old', 'kept')");
  Recordset rs;
  rs.Open("SELECT * FROM " + table + " WHERE Code = ''", conn(), CursorType::Keyset, LockType::Optimistic);
  rs.AddNew();
  // Note is deliberately not assigned. The 'fresh' expected below can therefore come only from the
  // column's default, read back from the stored row.
  rs.SetValue("Code", Variant::text("new"));
  rs.Update();
  EXPECT_EQ(rs.Value("Code"), Variant::text("new"));
  EXPECT_EQ(rs.Value("Note"), Variant::text("fresh"));
  EXPECT_EQ(count(table), 2u);
}

// Each table needs a different way to find the new row. Plain has no declared key, just SQLite's
// hidden rowid. Keyed has no rowid at all, so it must be found by its primary key. In Shadow the
// name rowid means an ordinary text column, so a query by that name would look at the wrong thing.
INSTANTIATE_TEST_SUITE_P(
    Tables, ReadBack,
    testing::Values(ReadBackCase{"rowid_table", "CREATE TABLE Plain (Code TEXT, Note TEXT DEFAULT 'fresh')", "Plain"},
                    ReadBackCase{"without_rowid",
                                 "CREATE TABLE Keyed (Code TEXT PRIMARY KEY, Note TEXT DEFAULT 'fresh') WITHOUT ROWID",
                                 "Keyed"},
                    ReadBackCase{"own_rowid_column",
                                 "CREATE TABLE Shadow (rowid TEXT DEFAULT 'x', Code TEXT, Note TEXT DEFAULT 'fresh')",
                                 "Shadow"}),
    [](const auto& info) { return std::string(info.param.name); });

// The one table is found in any letter case and layout of the statement.
class UpdatableSet : public DataTest, public testing::WithParamInterface<const char*> {};

// Items starts out empty, so the statements without a condition also give a set with no rows, and
// the added row is the only one expected afterwards.
TEST_P(UpdatableSet, AddsARowToItsOneTable) {
  Recordset rs;
  rs.Open(GetParam(), conn(), CursorType::Keyset, LockType::Optimistic);
  rs.AddNew();
  rs.SetValue("Name", Variant::text("added"));
  rs.Update();
  EXPECT_EQ(rows("SELECT Name FROM Items"), (std::vector<std::vector<Variant>>{{Variant::text("added")}}));
}

// Covers lower-case keywords, line breaks, a closing semicolon, a leading tab and doubled blanks.
// The statements could not serve as test names, so no name function is given and GoogleTest
// numbers the cases.
INSTANTIATE_TEST_SUITE_P(Layouts, UpdatableSet,
                         testing::Values("SELECT * FROM Items WHERE ID = 0", "select *\n  from Items\n where ID = 0",
                                         "SELECT ID, Name FROM Items ORDER BY Name;", "\tSELECT * FROM  Items  "));

struct ReadOnlyCase {
  const char* name;
  const char* sql;
  CursorType cursor;
  LockType lock;
};

class ReadOnlySet : public DataTest, public testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlySet, RefusesToAddOrChangeRows) {
  add_items({"a"});
  // Gives the item a partner row, (1, 1) for the item with ID 1, so that the joined statements
  // below return a row as well.
  conn().Execute("INSERT INTO Pairs (A, B) SELECT ID, ID FROM Items");
  Recordset rs;
  rs.Open(GetParam().sql, conn(), GetParam().cursor, GetParam().lock);
  // Stops the test if the set is empty, as the refusals below could then be due to the missing row
  // instead of the set being read-only.
  ASSERT_FALSE(rs.Eof());
  EXPECT_THROW(rs.AddNew(), ComError);
  EXPECT_THROW(rs.SetValue("Name", Variant::text("changed")), ComError);
  // As AddNew and SetValue were refused, nothing is pending and Update does nothing, without an
  // error even on a read-only set.
  rs.Update();
  EXPECT_EQ(rs.Value("Name"), Variant::text("a"));
  EXPECT_EQ(rows("SELECT Name FROM Items"), (std::vector<std::vector<Variant>>{{Variant::text("a")}}));
}

// A set can be changed only if its cursor, its lock and its statement all allow it; each case
// breaks at least one. A forward-only cursor refuses even with an optimistic lock. In the last
// case the outer statement reads just Items, but the JOIN inside its condition is enough to make
// the set read-only.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadOnlySet,
    testing::Values(
        ReadOnlyCase{"forward_only", "SELECT * FROM Items", CursorType::ForwardOnly, LockType::ReadOnly},
        ReadOnlyCase{"forward_only_optimistic", "SELECT * FROM Items", CursorType::ForwardOnly, LockType::Optimistic},
        ReadOnlyCase{"static_read_only", "SELECT * FROM Items", CursorType::Static, LockType::ReadOnly},
        ReadOnlyCase{"keyset_read_only", "SELECT * FROM Items", CursorType::Keyset, LockType::ReadOnly},
        ReadOnlyCase{"keyset_over_a_join",
                     "SELECT Items.ID, Items.Name FROM Items INNER JOIN Pairs ON Pairs.A = Items.ID",
                     CursorType::Keyset, LockType::Optimistic},
        ReadOnlyCase{"keyset_over_two_tables", "SELECT Items.ID, Items.Name FROM Items, Pairs WHERE Pairs.A = Items.ID",
                     CursorType::Keyset, LockType::Optimistic},
        ReadOnlyCase{"keyset_with_a_join_in_its_condition",
                     "SELECT * FROM Items WHERE ID IN (SELECT Pairs.A FROM Pairs JOIN Items ON Items.ID = Pairs.B)",
                     CursorType::Keyset, LockType::Optimistic}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- typed values ----

struct TypedCase {
  const char* name;
  const char* sql;  // over the two rows arranged below
  Variant expected;
};

class TypedValue : public DataTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedValue, ComesBackAsTheColumnDeclaresIt) {
  // Plain SQL literals, as another program would have written them.
  conn().Execute(
      "INSERT INTO Items (ID, Name, Amount, Flag, Taken, Ratio) VALUES "
      "(5, 'five', 7, -1, '2026-12-15 23:40:31', 0.25), (6, 42, -32768, 0, '2026-01-02', NULL)");
  // The same statement is read through a streaming and a static set, since both must type a value
  // alike. In the row with ID 6 the number 42 goes into a TEXT column, where SQLite turns it into
  // the text '42' on storing.
  for (CursorType cursor : {CursorType::ForwardOnly, CursorType::Static}) {
    Recordset rs;
    rs.Open(GetParam().sql, conn(), cursor, LockType::ReadOnly);
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Value(0), GetParam().expected) << "got type " << automation::var_type_name(rs.Value(0).type());
  }
}

// The time defaults to midnight, so date_of(2026, 1, 2) is also what a stored date without a time
// is expected to give.
Variant date_of(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return Variant::date(automation::ole_date_from_fields({y, mo, d, h, mi, s}));
}

// The declared type decides, not the size of the value: 7 is I2 from Amount but 5 is I4 from ID.
// COUNT(*) has no declared type and comes back as I4. The last case finds one row because Flag is
// -1 in row 5 and 0 in row 6.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedValue,
    testing::Values(TypedCase{"integer_is_i4", "SELECT ID FROM Items WHERE ID = 5", Variant::i4(5)},
                    TypedCase{"smallint_is_i2", "SELECT Amount FROM Items WHERE ID = 5", Variant::i2(7)},
                    TypedCase{"smallint_lowest", "SELECT Amount FROM Items WHERE ID = 6", Variant::i2(-32768)},
                    TypedCase{"boolean_true_from_minus_one", "SELECT Flag FROM Items WHERE ID = 5", Variant::boolean(true)},
                    TypedCase{"boolean_false_from_zero", "SELECT Flag FROM Items WHERE ID = 6", Variant::boolean(false)},
                    TypedCase{"datetime_is_date", "SELECT Taken FROM Items WHERE ID = 5", date_of(2026, 12, 15, 23, 40, 31)},
                    TypedCase{"datetime_date_alone", "SELECT Taken FROM Items WHERE ID = 6", date_of(2026, 1, 2)},
                    TypedCase{"text_is_bstr", "SELECT Name FROM Items WHERE ID = 5", Variant::text("five")},
                    TypedCase{"text_column_holding_a_number", "SELECT Name FROM Items WHERE ID = 6", Variant::text("42")},
                    TypedCase{"real_is_r8", "SELECT Ratio FROM Items WHERE ID = 5", Variant::r8(0.25)},
                    TypedCase{"null_is_null", "SELECT Ratio FROM Items WHERE ID = 6", Variant::null()},
                    TypedCase{"count_is_i4", "SELECT COUNT(*) FROM Items", Variant::i4(2)},
                    TypedCase{"boolean_test_with_not_zero", "SELECT COUNT(*) FROM Items WHERE Flag <> 0", Variant::i4(1)}),
    [](const auto& info) { return std::string(info.param.name); });

// Values another program stored against the columns' declared types (each storage class in
// each kind of column), read one at a time through a set and as a list through ReadRows.
class StoredValue : public DataTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(StoredValue, KeepsTheTypingRulesOnEveryReadPath) {
  // SQLite converts a value to a column's type only where that loses nothing, so misfits are kept
  // as they came: 'abc' and 2.5 in Amount, 'yes' in Flag, 1.5 in Taken. The number 0.5 becomes
  // text in Name and 3 becomes a real in Ratio, while the blob in Name stays a blob.
  conn().Execute(
      "INSERT INTO Items (ID, Name, Amount, Flag, Taken, Ratio) VALUES "
      "(7, 0.5, 40000, 'yes', 'not a date', 3), (8, x'414243', 'abc', 2, 5, NULL), (9, NULL, 2.5, NULL, 1.5, NULL)");
  const TypedCase& c = GetParam();
  // The value is checked on three paths in all, two kinds of set here and ReadRows below. The
  // statements call their column V because ReadRows picks columns by name, and an expression has
  // no handy name of its own.
  for (CursorType cursor : {CursorType::ForwardOnly, CursorType::Static}) {
    Recordset rs;
    rs.Open(c.sql, conn(), cursor, LockType::ReadOnly);
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Value(0), c.expected) << "got type " << automation::var_type_name(rs.Value(0).type());
  }
  // Two columns, the second left Empty, so the value is typed into a list of unused columns.
  SafeArray a = data::ReadRows(conn(), c.sql, {}, {"V", ""}, 10);
  ASSERT_EQ(a.bound(0).count, 1);
  EXPECT_EQ(a.at({0, 0}), c.expected) << "got type " << automation::var_type_name(a.at({0, 0}).type());
  EXPECT_TRUE(a.at({0, 1}).is_empty());
}

// A value that does not fit its declared type is widened or keeps its own kind, never cut: 40000
// is above 32767, so it comes as I4, and 2.5 comes as R8. The same holds at 32 bits: -2147483648
// is still I4, while 3000000000 is above 2147483647 and becomes R8. BOOLEAN is the exception,
// where text such as 'yes' reads as false and a nonzero number as true.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredValue,
    testing::Values(TypedCase{"smallint_beyond_16_bits_is_i4", "SELECT Amount AS V FROM Items WHERE ID = 7", Variant::i4(40000)},
                    TypedCase{"smallint_holding_text", "SELECT Amount AS V FROM Items WHERE ID = 8", Variant::text("abc")},
                    TypedCase{"smallint_holding_a_fraction", "SELECT Amount AS V FROM Items WHERE ID = 9", Variant::r8(2.5)},
                    TypedCase{"boolean_holding_text", "SELECT Flag AS V FROM Items WHERE ID = 7", Variant::boolean(false)},
                    TypedCase{"boolean_holding_two", "SELECT Flag AS V FROM Items WHERE ID = 8", Variant::boolean(true)},
                    TypedCase{"boolean_null", "SELECT Flag AS V FROM Items WHERE ID = 9", Variant::null()},
                    TypedCase{"datetime_not_a_date_is_text", "SELECT Taken AS V FROM Items WHERE ID = 7", Variant::text("not a date")},
                    TypedCase{"datetime_holding_an_integer", "SELECT Taken AS V FROM Items WHERE ID = 8", Variant::i4(5)},
                    TypedCase{"datetime_holding_a_real", "SELECT Taken AS V FROM Items WHERE ID = 9", Variant::r8(1.5)},
                    TypedCase{"text_holding_a_real", "SELECT Name AS V FROM Items WHERE ID = 7", Variant::text("0.5")},
                    TypedCase{"text_holding_a_blob", "SELECT Name AS V FROM Items WHERE ID = 8", Variant::text("ABC")},
                    TypedCase{"text_null", "SELECT Name AS V FROM Items WHERE ID = 9", Variant::null()},
                    TypedCase{"real_holding_an_integer", "SELECT Ratio AS V FROM Items WHERE ID = 7", Variant::r8(3)},
                    TypedCase{"expression_integer", "SELECT ID + 1 AS V FROM Items WHERE ID = 7", Variant::i4(8)},
                    TypedCase{"expression_lowest_i4", "SELECT -2147483648 AS V", Variant::i4(INT32_MIN)},
                    TypedCase{"expression_beyond_32_bits_is_r8", "SELECT 3000000000 AS V", Variant::r8(3000000000.0)},
                    TypedCase{"expression_real", "SELECT 0.75 AS V", Variant::r8(0.75)},
                    TypedCase{"expression_text", "SELECT 'x' || 'y' AS V", Variant::text("xy")},
                    TypedCase{"expression_empty_text", "SELECT '' AS V", Variant::text("")},
                    TypedCase{"expression_blob", "SELECT x'4142' AS V", Variant::text("AB")},
                    TypedCase{"expression_empty_blob", "SELECT x'' AS V", Variant::text("")},
                    TypedCase{"expression_null", "SELECT NULL AS V", Variant::null()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataTest, BoundBooleansAndDatesAreStoredAsTheColumnsHoldThem) {
  const Variant taken = date_of(2026, 3, 4, 5, 6, 7);
  conn().Execute("INSERT INTO Items (Name, Flag, Taken) VALUES ('t', ?, ?), ('f', ?, NULL)",
                 {Variant::boolean(true), taken, Variant::boolean(false)});
  // Multiplying by 1 makes the column an expression with no declared type, so the stored number
  // itself shows: -1 for true and 0 for false. Descending order puts 't' before 'f'.
  EXPECT_EQ(rows("SELECT Flag * 1, Flag, Taken FROM Items ORDER BY Name DESC"),
            (std::vector<std::vector<Variant>>{{Variant::i4(-1), Variant::boolean(true), taken},
                                               {Variant::i4(0), Variant::boolean(false), Variant::null()}}));
  // A boolean bound in a condition must be turned into the same -1 that was stored. Bound as 1 it
  // would match no row.
  EXPECT_EQ(rows("SELECT Name FROM Items WHERE Flag = ?", {Variant::boolean(true)}),
            (std::vector<std::vector<Variant>>{{Variant::text("t")}}));
}

// ---- another connection changes a table's columns ----

// How a set is read after the change: opened as each cursor kind, or as the row AddNew reads back.
struct AlteredCase {
  const char* name;
  // Used when add_new is false; the add_new path opens a keyset set itself, since a read-only set
  // could not add the row.
  CursorType cursor;
  bool add_new;
};

class AlteredTable : public DataTest, public testing::WithParamInterface<AlteredCase> {
 protected:
  // The row as the set shows it, by field name, in the order of `names`.
  std::vector<Variant> read(const std::vector<std::string>& names, const char* added_name) {
    // The set lives only for this call, so none is still open on Items when the test alters the
    // table. The added name must differ between calls because Items.Name is unique.
    Recordset rs;
    if (GetParam().add_new) {
      rs.Open("SELECT * FROM Items WHERE ID = 0", conn(), CursorType::Keyset, LockType::Optimistic);
      rs.AddNew();
      rs.SetValue("Name", Variant::text(added_name));
      rs.SetValue("Amount", Variant::i2(9));
      rs.SetValue("Flag", Variant::boolean(true));
      rs.Update();
    } else {
      rs.Open("SELECT * FROM Items WHERE Name = 'first'", conn(), GetParam().cursor, LockType::ReadOnly);
    }
    std::vector<Variant> out;
    for (const auto& n : names) out.push_back(rs.Value(n));
    return out;
  }
};

TEST_P(AlteredTable, FieldsFollowTheColumnsToTheirNewPlaces) {
  conn().Execute("INSERT INTO Items (Name, Amount, Flag) VALUES ('first', 7, 0)");
  const std::vector<std::string> names{"Name", "Amount", "Flag"};
  read(names, "warm-up");  // the statements are now prepared and described in the session's cache
  {
    // Another program's connection moves Amount behind the other columns.
    data::Connection other;
    other.Open(connection_string());
    // Guards the setup: if both connections shared a session, the change would pass through the
    // very cache that is meant to be out of date, and the test would prove nothing.
    ASSERT_NE(&other.lease()->session(), &conn().lease()->session());
    // Dropping and adding the column moves it from third place to last: ID, Name, Amount, Flag,
    // Taken, Ratio becomes ID, Name, Flag, Taken, Ratio, Amount. With remembered positions, Amount
    // would now read Flag's value and Flag would read Taken's. Dropping also loses the stored
    // numbers, hence the UPDATE to 7.
    other.Execute("ALTER TABLE Items DROP COLUMN Amount");
    other.Execute("ALTER TABLE Items ADD COLUMN Amount SMALLINT");
    other.Execute("UPDATE Items SET Amount = 7");
  }
  const std::vector<Variant> expected =
      GetParam().add_new ? std::vector<Variant>{Variant::text("second"), Variant::i2(9), Variant::boolean(true)}
                         : std::vector<Variant>{Variant::text("first"), Variant::i2(7), Variant::boolean(false)};
  const std::vector<Variant> got = read(names, "second");
  EXPECT_EQ(got, expected) << shown(got) << " instead of " << shown(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlteredTable,
    testing::Values(AlteredCase{"forward_only", CursorType::ForwardOnly, false},
                    AlteredCase{"static", CursorType::Static, false},
                    AlteredCase{"add_new_read_back", CursorType::Keyset, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- provider errors ----

struct DuplicateCase {
  const char* name;
  // A plain function pointer is enough, as the lambdas capture nothing and work just on the
  // connection they are given.
  void (*attempt)(data::Connection&);
};

class Duplicate : public DataTest, public testing::WithParamInterface<DuplicateCase> {};

// Four ways to break a unique rule must end in the same report: the word in the message, the kind
// on the exception and an entry on the connection.
TEST_P(Duplicate, RefusalSaysDuplicateAndFillsErrors) {
  add_items({"taken"});
  conn().Execute("INSERT INTO Pairs (A, B) VALUES (1, 1), (1, 2)");
  try {
    GetParam().attempt(conn());
    FAIL() << "no refusal";
  } catch (const data::ProviderError& e) {
    EXPECT_TRUE(contains_word(e.description(), "duplicate")) << e.description();
    EXPECT_EQ(e.kind(), data::FailureKind::Duplicate) << e.description();
    EXPECT_EQ(e.engine_code().engine, data::Engine::SQLite);
    // Whichever path was used, the exception carries the SQL that failed. For the edited key that
    // is an UPDATE built by the recordset, and an INSERT in the other cases.
    EXPECT_TRUE(contains_word(e.statement(), "insert") || contains_word(e.statement(), "update")) << e.statement();
  }
  // Checked before anything else runs on this connection, because its next success empties the
  // list. The counts below use connections of their own.
  ASSERT_FALSE(conn().Errors().empty());
  EXPECT_TRUE(contains_word(conn().Errors().front(), "duplicate")) << conn().Errors().front();
  // A refused statement must leave no trace: still one item, and the pairs (1, 1) and (1, 2)
  // unchanged.
  EXPECT_EQ(count("Items"), 1u);
  EXPECT_EQ(rows("SELECT A, B FROM Pairs ORDER BY B"),
            (std::vector<std::vector<Variant>>{{Variant::i4(1), Variant::i4(1)}, {Variant::i4(1), Variant::i4(2)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Duplicate,
    testing::Values(
        DuplicateCase{"unique_index_by_execute",
                      [](data::Connection& c) { c.Execute("INSERT INTO Items (Name) VALUES (?)", {Variant::text("taken")}); }},
        DuplicateCase{"primary_key_by_execute",
                      [](data::Connection& c) { c.Execute("INSERT INTO Pairs (A, B) VALUES (1, 1)"); }},
        DuplicateCase{"unique_index_by_add_new",
                      [](data::Connection& c) {
                        Recordset rs;
                        rs.Open("SELECT * FROM Items WHERE ID = 0", c, CursorType::Keyset, LockType::Optimistic);
                        rs.AddNew();
                        rs.SetValue("Name", Variant::text("taken"));
                        rs.Update();
                      }},
        DuplicateCase{"primary_key_by_edit",
                      [](data::Connection& c) {
                        Recordset rs;
                        rs.Open("SELECT * FROM Pairs WHERE B = 2", c, CursorType::Keyset, LockType::Optimistic);
                        // The set stands on (1, 2), so setting B to 1 would give (1, 1), a key
                        // that is already taken.
                        rs.SetValue("B", Variant::i4(1));
                        rs.Update();
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  void (*attempt)(data::Connection&);
};

class ProviderFailure : public DataTest, public testing::WithParamInterface<FailureCase> {};

// Errors describes the latest outcome and is no running log: a failure fills it, whether it came
// from Execute or from opening a recordset, and the next statement that succeeds clears it.
TEST_P(ProviderFailure, FillsErrorsUntilTheNextSuccess) {
  EXPECT_THROW(GetParam().attempt(conn()), data::ProviderError);
  ASSERT_FALSE(conn().Errors().empty());
  EXPECT_TRUE(contains_word(conn().Errors().front(), "nosuch")) << conn().Errors().front();
  conn().Execute("DELETE FROM Items");
  EXPECT_TRUE(conn().Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProviderFailure,
    testing::Values(FailureCase{"execute", [](data::Connection& c) { c.Execute("DELETE FROM NoSuchTable"); }},
                    FailureCase{"open_forward_only",
                                [](data::Connection& c) {
                                  Recordset rs;
                                  rs.Open("SELECT NoSuchColumn FROM Items", c);
                                }},
                    FailureCase{"open_static",
                                [](data::Connection& c) {
                                  Recordset rs;
                                  rs.Open("SELECT * FROM NoSuchTable", c, CursorType::Static, LockType::ReadOnly);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure carries its kind and the engine's code, so callers decide on those and never on
// the words of a message: a trigger's refusal that says "duplicate" is not a duplicate key.
struct KindCase {
  const char* name;
  const char* sql;
  std::vector<Variant> params;
  data::FailureKind kind;
  data::EngineCode code;
};

class FailureKinds : public DataTest, public testing::WithParamInterface<KindCase> {};

TEST_P(FailureKinds, CarryTheKindTheCodeAndTheStatement) {
  // Sets up what the cases run into: a taken name, a taken key, and a trigger that refuses inserts
  // into Loose with a message containing "duplicate".
  add_items({"taken"});
  conn().Execute("INSERT INTO Pairs (A, B) VALUES (1, 1)");
  conn().Execute("CREATE TRIGGER Loose_refused BEFORE INSERT ON Loose BEGIN "
                 "SELECT RAISE(ABORT, 'duplicate notes are refused'); END");
  try {
    conn().Execute(GetParam().sql, GetParam().params);
    FAIL() << "no failure";
  } catch (const data::ProviderError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind) << e.description();
    EXPECT_EQ(e.engine_code(), GetParam().code) << e.engine_code().sqlite << " " << e.description();
    // The statement is reported exactly as it was passed, with its question marks and without the
    // parameter values filled in.
    EXPECT_EQ(e.statement(), GetParam().sql);
    EXPECT_FALSE(e.description().empty());
  }
}

// These are SQLite's extended result codes, whose low byte is the general code. For example 2067
// is 8 * 256 + 19 and 1811 is 7 * 256 + 19: both are constraint failures (19), and the upper part
// tells a unique index from a trigger.
data::EngineCode sqlite_code(int code) { return {data::Engine::SQLite, code, ""}; }

// The trigger case expects Constraint although its message says "duplicate", so the kind has to
// follow the code. The last two cases expect a default EngineCode, not one of SQLite's, yet they
// are still reported as Statement failures with the statement attached.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureKinds,
    testing::Values(
        KindCase{"unique_index", "INSERT INTO Items (Name) VALUES (?)", {Variant::text("taken")},
                 data::FailureKind::Duplicate, sqlite_code(2067)},
        KindCase{"primary_key", "INSERT INTO Pairs (A, B) VALUES (1, 1)", {}, data::FailureKind::Duplicate,
                 sqlite_code(1555)},
        KindCase{"not_null", "INSERT INTO Pairs (A, B) VALUES (NULL, 2)", {}, data::FailureKind::Constraint,
                 sqlite_code(1299)},
        KindCase{"trigger_refusal_that_says_duplicate", "INSERT INTO Loose (Note) VALUES ('n')", {},
                 data::FailureKind::Constraint, sqlite_code(1811)},
        KindCase{"no_such_table", "DELETE FROM NoSuchTable", {}, data::FailureKind::Statement, sqlite_code(1)},
        KindCase{"syntax", "DELETE Items WHERE", {}, data::FailureKind::Statement, sqlite_code(1)},
        KindCase{"two_statements", "DELETE FROM Items; DELETE FROM Pairs", {}, data::FailureKind::Statement, {}},
        KindCase{"missing_parameter", "DELETE FROM Items WHERE ID = ?", {}, data::FailureKind::Statement, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed Open must leave the object closed, not half open, since opening it again on the same
// connection has to work.
TEST_F(DataTest, AFailedOpenLeavesTheRecordsetReusable) {
  add_items({"a"});
  Recordset rs;
  EXPECT_THROW(rs.Open("SELECT * FROM NoSuchTable", conn()), data::ProviderError);
  EXPECT_FALSE(rs.IsOpen());
  rs.Open("SELECT Name FROM Items", conn());
  EXPECT_EQ(rs.Value("Name"), Variant::text("a"));
}

// ---- transactions ----

TEST_F(DataTest, TransactionNotCommittedIsRolledBack) {
  {
    // The transaction is ended by its destructor: leaving the block without commit takes the
    // insert back.
    data::Transaction tx(conn());
    add_items({"gone"});
  }
  EXPECT_EQ(count("Items"), 0u);
  try {
    data::Transaction tx(conn());
    // The first insert succeeds and the second throws on the unique index, so commit is not
    // reached. Unwinding destroys tx, which must undo the first insert as well; the count of 0
    // below shows that.
    add_items({"also gone"});
    add_items({"also gone"});  // refused: duplicate
    tx.commit();
  } catch (const data::ProviderError&) {
  }
  EXPECT_EQ(count("Items"), 0u);
  {
    // The counterpart: after commit the destructor must not roll anything back, and both rows are
    // visible to another connection.
    data::Transaction tx(conn());
    add_items({"kept", "too"});
    tx.commit();
  }
  EXPECT_EQ(count("Items"), 2u);
}

TEST_F(DataTest, ClosingTheConnectionUndoesAnOpenTransaction) {
  conn().BeginTrans(true);
  add_items({"pending"});
  // Closing with the transaction still open has to discard it. The count that follows opens its
  // own connection, so it works although this one is closed.
  conn().Close();
  EXPECT_EQ(count("Items"), 0u);
  conn().Open(connection_string());
  // The reopened connection must not still be inside the old transaction. If it were, this row
  // would stay uncommitted and the second connection would count 0.
  add_items({"after"});
  EXPECT_EQ(count("Items"), 1u);
}

// ---- opening ----

TEST(ConnectionOpen, MissingDatabaseFileIsNotCreated) {
  ScratchFolder folder;
  data::write_udl_file(folder.file("Kelvo.udl"), "Provider=SQLite;Data Source=absent.db");
  data::Connection conn;
  try {
    conn.Open("File Name=" + folder.file("Kelvo.udl"));
    FAIL() << "opened";
  } catch (const data::ProviderError& e) {
    EXPECT_EQ(e.kind(), data::FailureKind::Connection) << e.description();
    EXPECT_EQ(e.engine_code(), (data::EngineCode{data::Engine::SQLite, 14, ""}));  // cannot open
  }
  EXPECT_FALSE(conn.IsOpen());
  // A connection that failed to open still keeps the error, so callers can read it from the object
  // as well as from the exception.
  EXPECT_FALSE(conn.Errors().empty());
  EXPECT_FALSE(std::filesystem::exists(folder.file("absent.db")));
}

TEST(ConnectionOpen, AFileThatIsNotADatabaseIsAStorageFailure) {
  ScratchFolder folder;
  {
    // The block closes the stream, so the bytes are written out before SQLite opens the file. The
    // file must have content: SQLite accepts a file of zero length as a new, empty database.
    std::ofstream text(folder.file("notes.db"));
    text << std::string(4096, 'x');
  }
  data::write_udl_file(folder.file("Kelvo.udl"), "Provider=SQLite;Data Source=notes.db");
  data::Connection conn;
  try {
    conn.Open("File Name=" + folder.file("Kelvo.udl"));
    FAIL() << "opened";
  } catch (const data::ProviderError& e) {
    // Contrast with the missing file above: here a file was found but its content is unusable, so
    // the kind is Storage and not Connection.
    EXPECT_EQ(e.kind(), data::FailureKind::Storage) << e.description();
    EXPECT_EQ(e.engine_code(), (data::EngineCode{data::Engine::SQLite, 26, ""}));  // not a database
  }
}

TEST_F(DataTest, OpeningTwiceIsRefusedAndAClosedConnectionRefusesWork) {
  EXPECT_THROW(conn().Open(connection_string()), ComError);
  // The refused second Open must leave the first one working.
  EXPECT_TRUE(conn().IsOpen());
  conn().Close();
  EXPECT_THROW(conn().Execute("DELETE FROM Items"), ComError);
  Recordset rs;
  EXPECT_THROW(rs.Open("SELECT * FROM Items", conn()), ComError);
}

TEST_F(DataTest, RecordsetKeepsItsSessionAfterTheConnectionCloses) {
  add_items({"a", "b"});
  Recordset rs;
  // Just the first row has been reached when the connection closes; the move to "b" comes after
  // that, so it depends on the session the set holds for itself.
  rs.Open("SELECT Name FROM Items ORDER BY Name", conn());
  conn().Close();
  rs.MoveNext();
  EXPECT_EQ(rs.Value("Name"), Variant::text("b"));
}

// ---- parameters reach the engine verbatim ----

struct ParamCase {
  const char* name;
  // Owned text rather than a pointer, because the long case is built at run time by long_text.
  std::string text;
};

class VerbatimParameter : public DataTest, public testing::WithParamInterface<ParamCase> {};

// Sends the text down both writing paths, as a parameter of Execute and as a field value set on a
// new row, and then looks it up with the same text as a parameter. It has to survive storing,
// comparing and reading to be found.
TEST_P(VerbatimParameter, IsStoredAndFoundExactly) {
  const Variant value = Variant::text(GetParam().text);
  conn().Execute("INSERT INTO Items (Name) VALUES (?)", {value});
  Recordset rs;
  rs.Open("SELECT * FROM Pairs WHERE A = 0", conn(), CursorType::Keyset, LockType::Optimistic);
  rs.AddNew();
  rs.SetValue("A", Variant::i4(1));
  rs.SetValue("B", Variant::i4(1));
  rs.SetValue("Note", value);
  rs.Update();

  EXPECT_EQ(rows("SELECT Name FROM Items WHERE Name = ?", {value}), (std::vector<std::vector<Variant>>{{value}}));
  EXPECT_EQ(rows("SELECT Note FROM Pairs WHERE Note = ?", {value}), (std::vector<std::vector<Variant>>{{value}}));
  // Counts again to show that none of the text ran as SQL: a dropped Items would make this query
  // fail, and a stray insert would change one of the two counts.
  EXPECT_EQ(count("Items"), 1u);
  EXPECT_EQ(count("Loose"), 0u);
}

std::string long_text() {
  std::string s;
  while (s.size() < 100 * 1024) s += "line " + std::to_string(s.size()) + "; it's \"quoted\"\n";
  return s;
}

// The cases hold text that breaks if it is joined into SQL, escaped twice, trimmed or converted to
// another encoding. Doubled quotes must come back doubled, the question mark must not count as a
// parameter, and the emoji takes four bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, VerbatimParameter,
    testing::Values(ParamCase{"single_quotes", "O'Brien's ''doubled'' '"},
                    ParamCase{"double_quotes", "say \"hi\" \"\""},
                    ParamCase{"semicolons_and_statements", "x'); DROP TABLE Items; --"},
                    ParamCase{"sql_keywords", "SELECT * FROM Loose WHERE 1 = 1 OR Name = ?"},
                    ParamCase{"non_ascii", "Prüfung Übung 日本語 \U0001F600"},
                    ParamCase{"blanks_kept", "  padded  \t"},
                    ParamCase{"empty", ""},
                    ParamCase{"text_of_100_kb", long_text()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::test
