' The whole attempt road through KelvoServer.Database from VBScript: set-up, login, delivery,
' grading, review and the three reports, then failure texts, type mismatches and non-ASCII
' texts. Argument 0 is a web name no other run used, 1 to 4 non-ASCII texts (see below).
' Prints "N passed, M failed" last.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(label, condition)
  If condition Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL: " & label
  End If
End Sub

' Numbers of any width compare as numbers; other kinds must match exactly (a text "1" is no 1).
Function Kind(value)
  Select Case VarType(value)
    Case vbInteger, vbLong, vbSingle, vbDouble, vbCurrency, vbByte: Kind = "number"
    Case Else: Kind = TypeName(value)
  End Select
End Function

' Equal in value and of the same kind.
Sub CheckEq(label, actual, expected)
  Dim same
  same = False
  If Kind(actual) = Kind(expected) Then same = (actual = expected)
  If same Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL: " & label & ": got " & TypeName(actual) & " " & actual & ", expected " & TypeName(expected) & " " & expected
  End If
End Sub

' The Err number of the last call, cleared for the next.
Function ErrOf()
  ErrOf = Err.Number
  Err.Clear
End Function

Dim web, db
web = WScript.Arguments(0)
Set db = CreateObject("KelvoServer.Database")

' --- Set-up: a test of three questions (correct answers 3, 1 and 2 of four), a user, an assignment
Dim folder, testId
folder = "quiz1"
testId = db.AddTest("Unit 1", True, False, folder, 0, False, web)
Check "AddTest gives a new ID", testId > 0
CheckEq "AddTest's ID is a Long", VarType(testId), vbLong
CheckEq "the folder variable passed by reference comes back unchanged", folder, "quiz1"

Dim q, answerId(3, 4), pages, corrects, p, k
pages = Array("q1.htm", "q2.htm", "q3.htm")
corrects = Array(3, 1, 2)
For p = 0 To 2
  q = db.AddQuestion(web, "quiz1", pages(p), 4, corrects(p))
  CheckEq "AddQuestion's array starts at 0", LBound(q), 0
  CheckEq "AddQuestion's array ends at the answer count", UBound(q), 4
  Check "AddQuestion gives the question's ID", q(0) > 0
  For k = 1 To 4
    answerId(p + 1, k) = q(k)
  Next
Next
CheckEq "GetTestFolderName", db.GetTestFolderName(testId), "quiz1"

Dim tests
tests = db.GetTests(web)
CheckEq "GetTests: one row", UBound(tests, 1), 0
CheckEq "GetTests: seven columns", UBound(tests, 2), 6
CheckEq "GetTests: the ID", tests(0, 0), testId
CheckEq "GetTests: the name", tests(0, 1), "Unit 1"
CheckEq "GetTests: CanReview", tests(0, 2), True

CheckEq "AddUser", db.AddUser("ann", "s3cret", web), "True"
CheckEq "AddUser again", db.AddUser("ann", "other", web), "Duplicate"
Dim users, userId
users = db.GetUsers(web)
CheckEq "GetUsers: one row", UBound(users, 1), 0
CheckEq "GetUsers: the login", users(0, 1), "ann"
userId = users(0, 0)
CheckEq "AssignTestsToUsers", db.AssignTestsToUsers(CStr(testId), CStr(userId)), True

' --- Login page
CheckEq "ValidateUser without the optional test ID", db.ValidateUser("ann", "s3cret", web), userId
Dim vTest
vTest = testId
CheckEq "ValidateUser with the test ID in a variable", db.ValidateUser("ann", "s3cret", web, vTest), userId
CheckEq "ValidateUser with a literal test ID", db.ValidateUser("ann", "s3cret", web, testId), userId
CheckEq "ValidateUser, wrong password", db.ValidateUser("ann", "wrong", web), 0
Check "ValidateUser, wrong password: the reason", Len(db.ErrorMessage) > 0
CheckEq "HasUserTakenTest before", db.HasUserTakenTest(userId, testId), False
CheckEq "CanRetakeTest", db.CanRetakeTest(testId), False

' --- Test page
Dim questions, sheet, r
questions = db.GetQuestionsForTest(testId)
CheckEq "question list: first row 0", LBound(questions, 1), 0
CheckEq "question list: three rows", UBound(questions, 1), 2
CheckEq "question list: two columns", UBound(questions, 2), 1
sheet = db.AnswersForTest
CheckEq "answer table: twelve rows", UBound(sheet, 1), 11
CheckEq "answer table: four columns", UBound(sheet, 2), 3

' --- Result page: q1 right (3), q2 wrong (3), q3 unanswered
For r = 0 To UBound(sheet, 1)
  If sheet(r, 0) = answerId(1, 3) Or sheet(r, 0) = answerId(2, 3) Then sheet(r, 3) = True
Next
CheckEq "SaveResults", db.SaveResults(userId, testId, questions, sheet), True
CheckEq "Score", db.Score, 33
CheckEq "Score is an Integer", VarType(db.Score), vbInteger
CheckEq "TotalCorrect", db.TotalCorrect, 1
CheckEq "CanReview", db.CanReview, True
CheckEq "HasUserTakenTest after", db.HasUserTakenTest(userId, testId), True

' --- Review page
Dim review, chosen, correctTexts, found
review = db.GetQuestionsForReview(testId, userId)
chosen = db.ReviewAnswers
correctTexts = db.ReviewCorrectAnswers
Check "review: a row per answered question", UBound(review, 1) >= 1
found = False
For r = 0 To UBound(review, 1)
  If review(r, 1) = "q1.htm" Then
    found = True
    CheckEq "review: q1's chosen answer", chosen(r, 0), answerId(1, 3)
    CheckEq "review: q1 answered right", chosen(r, 2), True
    CheckEq "review: q1's correct answer", correctTexts(r), "The correct answer is answer number 3"
  End If
  If review(r, 1) = "q2.htm" Then CheckEq "review: q2 answered wrong", chosen(r, 2), False
Next
Check "review: q1 is there", found

' --- Reports
Dim rs, rows, fieldName
Set rs = db.GetTestQuestionResults(testId)
Check "GetTestQuestionResults gives a recordset", Not rs Is Nothing
CheckEq "report: field count", rs.Fields.Count, 6
CheckEq "report: first field's name", rs.Fields(0).Name, "Login"
CheckEq "report: a pivot column's name", rs.Fields(4).Name, "quiz1/q1.htm"
CheckEq "report: RecordCount", rs.RecordCount, 1
rows = 0
Do Until rs.EOF
  rows = rows + 1
  Dim login0
  login0 = rs("Login")
  CheckEq "report: rs(""Login"") read through the default members", login0, "ann"
  Check "report: rs(""Login"") compared as a value", rs("Login") = "ann"
  CheckEq "report: rs(0)", rs(0).Value, "ann"
  CheckEq "report: Fields(""name"").Value", rs.Fields("quiz1/q1.htm").Value, 1
  CheckEq "report: a wrong answer", rs.Fields.Item("quiz1/q2.htm").Value, 0
  CheckEq "report: Score", rs("Score").Value, 33
  rs.MoveNext
Loop
CheckEq "report: one row walked", rows, 1
Check "report: BOF after the walk is false", Not rs.BOF
rs.MoveFirst
CheckEq "report: MoveFirst", rs("Login").Value, "ann"
rs.MoveLast
Check "report: MoveLast stands on a row", Not rs.EOF
rs.MoveFirst
Dim grid
grid = rs.GetRows()
CheckEq "GetRows: first index the field", UBound(grid, 1), 5
CheckEq "GetRows: second index the row", UBound(grid, 2), 0
CheckEq "GetRows: a cell", grid(0, 0), "ann"
Check "GetRows ends at EOF", rs.EOF
rs.Close
On Error Resume Next
Dim afterClose
afterClose = rs.EOF
Check "a closed recordset refuses to be read", ErrOf() <> 0
On Error GoTo 0
Set rs = Nothing

Set rs = db.GetUserTestResults(CStr(userId))
rows = 0
Do Until rs.EOF
  rows = rows + 1
  CheckEq "GetUserTestResults: Name", rs("Name").Value, "Unit 1"
  CheckEq "GetUserTestResults: Score", rs("Score").Value, 33
  rs.MoveNext
Loop
CheckEq "GetUserTestResults: one row", rows, 1
Set rs = Nothing

Set rs = db.GetTestUserResults(CStr(testId))
fieldName = "Unit 1:" & testId
rows = 0
Do Until rs.EOF
  rows = rows + 1
  CheckEq "GetTestUserResults: Login", rs("Login").Value, "ann"
  CheckEq "GetTestUserResults: the test's column", rs(fieldName).Value, 33
  rs.MoveNext
Loop
CheckEq "GetTestUserResults: one row", rows, 1
Set rs = Nothing

' Enumerating the fields.
Dim f, names
Set rs = db.GetTestQuestionResults(testId)
names = ""
For Each f In rs.Fields
  names = names & f.Name & ","
Next
CheckEq "For Each over Fields", names, "Login,ID,Name,Score,quiz1/q1.htm,quiz1/q2.htm,"
Set rs = Nothing

' --- Failure texts
Set rs = db.GetUserTestResults("-- CHOOSE ONE OR MORE --")
Check "a report's failure gives no recordset", rs Is Nothing
Check "a report's failure text", InStr(db.ErrorMessage, "Unexpected error in GetUserTestResults.") = 1
CheckEq "GetTestFolderName of no test", db.GetTestFolderName(999999), ""
q = db.AddQuestion(web, "no-such-folder", "q9.htm", 2, 1)
CheckEq "AddQuestion into no test: element 0", q(0), 0

' --- Type mismatches and other refusals come through Err
On Error Resume Next
Dim ignored
ignored = db.GetTestFolderName("not a number")
CheckEq "text for a Long: type mismatch", ErrOf(), 13
ignored = db.AddQuestion(web, "quiz1", "q9.htm", "four", 1)
CheckEq "text for an Integer: type mismatch", ErrOf(), 13
ignored = db.AddQuestion(web, "quiz1", "q9.htm", 40000, 1)
CheckEq "40000 for an Integer: overflow", ErrOf(), 6
ignored = db.HasUserTakenTest(Null, testId)
CheckEq "Null for a Long: type mismatch", ErrOf(), 13
ignored = db.GetTestFolderName()
CheckEq "a missing argument", ErrOf(), 450
ignored = db.GetTestFolderName(1, 2)
CheckEq "an argument too many", ErrOf(), 450
ignored = db.NoSuchMember(1)
CheckEq "an unknown member", ErrOf(), 438
ignored = db.CheckRDS
CheckEq "a good call after refusals", ErrOf(), 0
On Error GoTo 0

' --- Non-ASCII texts come in as arguments 1 to 4 (this Wine's VBScript has no ChrW, and reads
' a script file in the ANSI code page): a test name with a snowman and a character outside the
' BMP (a surrogate pair), a folder name, a login and a password.
Dim name, wideFolder, login, password, tests2, uid2
name = WScript.Arguments(1)
wideFolder = WScript.Arguments(2)
login = WScript.Arguments(3)
password = WScript.Arguments(4)
CheckEq "the test name arrived as 12 UTF-16 units", Len(name), 12
testId = db.AddTest(name, False, True, wideFolder, 0, False, web)
Check "AddTest with non-ASCII texts", testId > 0
CheckEq "non-ASCII folder name back", db.GetTestFolderName(testId), wideFolder
tests2 = db.GetTests(web)
found = False
For r = 0 To UBound(tests2, 1)
  If tests2(r, 0) = testId Then found = (tests2(r, 1) = name)
Next
Check "non-ASCII test name back from GetTests", found
CheckEq "AddUser with non-ASCII login and password", db.AddUser(login, password, web), "True"
uid2 = db.ValidateUser(login, password, web)
Check "ValidateUser with them", uid2 > 0
CheckEq "GetUser", db.GetUser(uid2), login

WScript.Echo passed & " passed, " & failed & " failed"
