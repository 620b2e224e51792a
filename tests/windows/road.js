// The attempt road through KelvoServer.Database from JScript: arrays through
// VBArray(...).toArray(), report fields through Enumerator, refusals as exceptions.
// Argument 0 is a web name no other run used, 1 to 4 non-ASCII texts. Prints
// "N passed, M failed" last.
var passed = 0, failed = 0;
function check(label, condition) {
  if (condition) { passed++; } else { failed++; WScript.Echo("FAIL: " + label); }
}
function checkEq(label, actual, expected) {
  if (actual === expected) { passed++; }
  else { failed++; WScript.Echo("FAIL: " + label + ": got " + typeof actual + " " + actual + ", expected " + expected); }
}
// The number of the failure a call raised, or 0 when it raised none.
function failureOf(call) {
  try { call(); } catch (e) { return e.number; }
  return 0;
}
// Cell (row, column) of a two-dimensional result: VBArray.toArray lists the first index fastest.
function cell(flat, rows, row, column) { return flat[column * rows + row]; }

var args = WScript.Arguments;
var web = args.Item(0);
var db = new ActiveXObject("KelvoServer.Database");

// --- Set-up
var testId = db.AddTest("Unit 1", true, false, "quiz1", 0, false, web);
check("AddTest gives a new ID", testId > 0);
var pages = ["q1.htm", "q2.htm", "q3.htm"], corrects = [3, 1, 2], answerIds = {};
for (var p = 0; p < 3; p++) {
  var ids = new VBArray(db.AddQuestion(web, "quiz1", pages[p], 4, corrects[p]));
  checkEq("AddQuestion: one dimension", ids.dimensions(), 1);
  checkEq("AddQuestion: upper bound", ids.ubound(1), 4);
  var list = ids.toArray();
  check("AddQuestion: the question's ID", list[0] > 0);
  answerIds[pages[p]] = list;
}
checkEq("GetTestFolderName", db.GetTestFolderName(testId), "quiz1");
var tests = new VBArray(db.GetTests(web));
checkEq("GetTests: rows", tests.ubound(1), 0);
checkEq("GetTests: columns", tests.ubound(2), 6);
checkEq("GetTests: getItem", tests.getItem(0, 1), "Unit 1");
checkEq("GetTests: toArray", cell(tests.toArray(), 1, 0, 0), testId);
checkEq("AddUser", db.AddUser("ann", "s3cret", web), "True");
var users = new VBArray(db.GetUsers(web));
var userId = users.getItem(0, 0);
checkEq("GetUsers: the login", users.getItem(0, 1), "ann");
checkEq("AssignTestsToUsers", db.AssignTestsToUsers(String(testId), String(userId)), true);

// --- Login page
checkEq("ValidateUser without the optional test ID", db.ValidateUser("ann", "s3cret", web), userId);
checkEq("ValidateUser with the test ID", db.ValidateUser("ann", "s3cret", web, testId), userId);
checkEq("ValidateUser with the test ID as text", db.ValidateUser("ann", "s3cret", web, String(testId)), userId);
checkEq("ValidateUser, wrong password", db.ValidateUser("ann", "nope", web), 0);
check("ValidateUser, wrong password: the reason", db.ErrorMessage.length > 0);
checkEq("HasUserTakenTest before", db.HasUserTakenTest(userId, testId), false);

// --- Test page: the arrays go back to SaveResults as they came (JScript cannot change them), so
// nothing is chosen and nothing is right.
var questions = db.GetQuestionsForTest(testId);
var q = new VBArray(questions);
checkEq("question list: rows", q.ubound(1), 2);
checkEq("question list: lower bound", q.lbound(1), 0);
var sheet = db.AnswersForTest;
var s = new VBArray(sheet);
checkEq("answer table: rows", s.ubound(1), 11);
checkEq("answer table: columns", s.ubound(2), 3);
checkEq("answer table: chosen flags start false", cell(s.toArray(), 12, 0, 3), false);
checkEq("SaveResults", db.SaveResults(userId, testId, questions, sheet), true);
checkEq("Score", db.Score, 0);
checkEq("TotalCorrect", db.TotalCorrect, 0);
checkEq("CanReview", db.CanReview, true);
checkEq("HasUserTakenTest after", db.HasUserTakenTest(userId, testId), true);

// --- Review page: no question was answered, so the review list is the one-row placeholder.
var review = new VBArray(db.GetQuestionsForReview(testId, userId));
checkEq("review placeholder: one row", review.ubound(1), 0);
checkEq("review placeholder: (0, 0) is 0", review.getItem(0, 0), 0);
checkEq("review placeholder: (0, 1) is empty", review.getItem(0, 1), "");

// --- Reports: every stored answer is "no answer", which joins to no answer row, so the
// reports over answers are empty and the score report has the one assignment.
var rs = db.GetTestQuestionResults(testId);
check("GetTestQuestionResults gives a recordset", rs !== null);
checkEq("empty report: EOF at once", rs.EOF, true);
checkEq("empty report: the heading fields", rs.Fields.Count, 4);
rs.Close();
rs = db.GetTestUserResults(String(testId));
var rows = 0;
while (!rs.EOF) {
  rows++;
  checkEq("GetTestUserResults: Fields(name).Value", rs.Fields("Login").Value, "ann");
  checkEq("GetTestUserResults: Fields.Item(index).Value", rs.Fields.Item(0).Value, "ann");
  checkEq("GetTestUserResults: the test's column", rs.Fields("Unit 1:" + testId).Value, 0);
  rs.MoveNext();
}
checkEq("GetTestUserResults: one row", rows, 1);
var names = [];
for (var e = new Enumerator(rs.Fields); !e.atEnd(); e.moveNext()) names.push(e.item().Name);
checkEq("Enumerator over Fields", names.join(","), "Login,UserID,DateTaken,Unit 1:" + testId);
rs = null;
rs = db.GetUserTestResults("-- CHOOSE ONE OR MORE --");
checkEq("a report's failure gives null", rs, null);
checkEq("its failure text", db.ErrorMessage.indexOf("Unexpected error in GetUserTestResults."), 0);

// --- Refusals raise exceptions with the automation codes
var typeMismatch = -2146828275;   // 0x800A000D, as JScript reports a type mismatch
var mismatch = failureOf(function () { db.GetTestFolderName("not a number"); });
check("text for a Long: type mismatch (" + mismatch + ")", mismatch !== 0);
check("a JScript array for an array argument is refused",
      failureOf(function () { db.SaveResults(userId, testId, [[1, "q1.htm"]], sheet); }) !== 0);
check("an unknown member", failureOf(function () { db.NoSuchMember(); }) !== 0);
checkEq("a good call after refusals", failureOf(function () { db.CheckRDS(); }), 0);

// --- Non-ASCII texts
var name = args.Item(1), folder = args.Item(2), login = args.Item(3), password = args.Item(4);
checkEq("the test name arrived as 12 UTF-16 units", name.length, 12);
var id2 = db.AddTest(name, false, true, folder, 0, false, web);
checkEq("non-ASCII folder back", db.GetTestFolderName(id2), folder);
var all = new VBArray(db.GetTests(web)), found = false;
for (var r = 0; r <= all.ubound(1); r++) if (all.getItem(r, 0) === id2) found = all.getItem(r, 1) === name;
check("non-ASCII test name back", found);
checkEq("AddUser non-ASCII", db.AddUser(login, password, web), "True");
check("ValidateUser non-ASCII", db.ValidateUser(login, password, web) > 0);

WScript.Echo(passed + " passed, " + failed + " failed");
