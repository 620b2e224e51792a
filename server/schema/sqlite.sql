-- The quiz database on SQLite: six tables and an index for each query's filter and order.
-- IDs are auto-numbered and never reused (AUTOINCREMENT); yes/no columns hold -1 and 0;
-- dates are stored as 'YYYY-MM-DD HH:MM:SS'. No links are enforced: rows are deliberately
-- left behind on delete, and UserQuestion.AnswerID is 0 for an unanswered question.

CREATE TABLE Tests (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  CanReview BOOLEAN,
  CanReTake BOOLEAN,
  FolderName TEXT,
  QuestionSubsetCount SMALLINT,
  RandomOrder BOOLEAN,
  Web TEXT
);
CREATE INDEX Tests_Web_Name ON Tests (Web, Name);
CREATE INDEX Tests_Folder_Web ON Tests (FolderName, Web);

CREATE TABLE Questions (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  TestID INTEGER,
  SortOrder INTEGER DEFAULT 0,
  FileName TEXT
);
CREATE INDEX Questions_Test_Order ON Questions (TestID, SortOrder, ID);

CREATE TABLE Answers (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  QuestionID INTEGER,
  Correct BOOLEAN
);
CREATE INDEX Answers_Question ON Answers (QuestionID, ID);

CREATE TABLE Users (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Login TEXT,
  Password TEXT,
  Web TEXT
);
-- One login per web: two simultaneous AddUser calls cannot both create it.
CREATE UNIQUE INDEX Users_Web_Login ON Users (Web, Login);

CREATE TABLE UserTest (
  UserID INTEGER NOT NULL,
  TestID INTEGER NOT NULL,
  Score SMALLINT DEFAULT 0,
  DateTaken DATETIME,
  PRIMARY KEY (UserID, TestID)
);
CREATE INDEX UserTest_Test ON UserTest (TestID);

CREATE TABLE UserQuestion (
  UserID INTEGER,
  TestID INTEGER,
  QuestionID INTEGER,
  AnswerID INTEGER
);
CREATE INDEX UserQuestion_User_Test ON UserQuestion (UserID, TestID);
CREATE INDEX UserQuestion_Test ON UserQuestion (TestID);
