' Times late-bound calls from VBScript: argument 0 a test ID, 1 the number of calls. Prints the
' seconds of an empty loop, of the GetTestFolderName loop and of a CheckRDS loop (no database).
Option Explicit
Dim db, id, n, i, x, t0, idle, folder, rds
Set db = CreateObject("KelvoServer.Database")
id = CLng(WScript.Arguments(0))
n = CLng(WScript.Arguments(1))
x = db.GetTestFolderName(id)
t0 = Timer
For i = 1 To n
  x = id
Next
idle = Timer - t0
t0 = Timer
For i = 1 To n
  x = db.GetTestFolderName(id)
Next
folder = Timer - t0
t0 = Timer
For i = 1 To n
  x = db.CheckRDS()
Next
rds = Timer - t0
WScript.Echo "empty loop " & idle & " s, GetTestFolderName " & folder & " s, CheckRDS " & rds & " s; folder: " & db.GetTestFolderName(id)
