// After the site storm: the database itself, read with sqlite3, must hold every student's
// attempt exactly once: a DateTaken and the score their answers earn on the one UserTest row,
// one UserQuestion row per question, each with the answer the student chose (0: none).
//   node site-storm-check.js DATABASE TEST_ID STUDENTS [QUESTIONS]
import { execFileSync } from 'node:child_process';
import { choiceOf, expectedScore, login } from './site-storm-students.js';

const [database, testText, studentsText, questionsText = '20'] = process.argv.slice(2);
const testId = Number(testText);
const students = Number(studentsText);
const questions = Number(questionsText);
const query = (sql) => execFileSync('sqlite3', ['-readonly', '-csv', database, sql], { encoding: 'utf8', maxBuffer: 1 << 30 })
  .trim().split('\n').filter(Boolean).map((line) => line.split(','));

// Each answer's number within its question (1 = its lowest ID).
const number = new Map(query(`SELECT a.ID, (SELECT COUNT(*) FROM Answers b WHERE b.QuestionID = a.QuestionID AND b.ID <= a.ID)
  FROM Answers a JOIN Questions q ON q.ID = a.QuestionID WHERE q.TestID = ${testId}`).map(([id, n]) => [id, Number(n)]));
const order = new Map(query(`SELECT ID FROM Questions WHERE TestID = ${testId} ORDER BY SortOrder, ID`).map(([id], j) => [id, j]));
const attempts = new Map(query(`SELECT u.Login, ut.Score, ut.DateTaken IS NOT NULL FROM UserTest ut JOIN Users u ON u.ID = ut.UserID WHERE ut.TestID = ${testId}`)
  .map(([l, score, taken]) => [l, { score: Number(score), taken: taken === '1', rows: [] }]));
for (const [l, questionId, answerId] of query(`SELECT u.Login, uq.QuestionID, uq.AnswerID FROM UserQuestion uq JOIN Users u ON u.ID = uq.UserID WHERE uq.TestID = ${testId}`))
  attempts.get(l)?.rows.push([questionId, answerId]);

const problems = [];
let stored = 0;
for (let i = 0; i < students; i++) {
  const a = attempts.get(login(i));
  if (!a?.taken) { problems.push(`${login(i)}: no attempt stored`); continue; }
  const seen = new Set(a.rows.map(([q]) => q));
  if (a.rows.length !== questions || seen.size !== questions) { problems.push(`${login(i)}: ${a.rows.length} answer rows for ${seen.size} questions`); continue; }
  if (a.score !== expectedScore(i, questions).score) { problems.push(`${login(i)}: score ${a.score} stored`); continue; }
  const wrongRow = a.rows.find(([q, answer]) => (answer === '0' ? 0 : number.get(answer)) !== choiceOf(i, order.get(q)));
  if (wrongRow) { problems.push(`${login(i)}: question ${wrongRow[0]} holds answer ${wrongRow[1]}`); continue; }
  stored += 1;
}
const [[rows]] = query(`SELECT COUNT(*) FROM UserQuestion WHERE TestID = ${testId}`);
console.log(JSON.stringify({ students, attemptsStoredOnceAsAnswered: stored, userQuestionRows: Number(rows), expectedRows: students * questions, problems: problems.slice(0, 10), problemCount: problems.length }));
process.exit(problems.length || Number(rows) !== students * questions ? 1 : 0);
