' Reads on Windows what the Linux kelvo wrote into the same quiz database: a test and a user whose
' password was hashed on Linux. Arguments: the web, the login, the password, the test's folder.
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

Dim db, web, tests, uid
web = WScript.Arguments(0)
Set db = CreateObject("KelvoServer.Database")
tests = db.GetTests(web)
Check "the Linux test is listed", tests(0, 1) = "Linux test"
Check "its folder", db.GetTestFolderName(tests(0, 0)) = WScript.Arguments(3)
uid = db.ValidateUser(WScript.Arguments(1), WScript.Arguments(2), web)
Check "the password hash written on Linux verifies on Windows", uid > 0
Check "and a wrong password does not", db.ValidateUser(WScript.Arguments(1), "wrong", web) = 0
WScript.Echo passed & " passed, " & failed & " failed"
