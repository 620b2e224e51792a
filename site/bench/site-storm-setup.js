// The set-up of the site storm, before the timed part: a 20-question test "Storm" in the web
// "storm" (folder exam, four answers each, answer (j % 4) + 1 of question j correct), N
// students (site-storm-students.js) with passwords hashed by AddUser, each assigned the test; and the question
// pages with one image in WEB_ROOT/storm/exam/.
//   node site-storm-setup.js --url http://127.0.0.1:8080 --students 20000 --web-root DIR
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Kelvo, call, value } from '../lib/kelvo.js';
import { answers, correctOf, login, password } from './site-storm-students.js';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const students = Number(args.students ?? 20000);
const questions = Number(args.questions ?? 20);
const parallel = Number(args.parallel ?? 6);
const kelvo = new Kelvo(args.url ?? 'http://127.0.0.1:8080', '', { connections: parallel + 1 });

const folder = join(args['web-root'], 'storm', 'exam');
mkdirSync(folder, { recursive: true });
copyFileSync(fileURLToPath(new URL('../sample-web/sample/solar/storm.png', import.meta.url)), join(folder, 'figure.png'));
for (let j = 1; j <= questions; j++)
  writeFileSync(join(folder, `q${j}.htm`), `<p>Question ${j}: which of the four answers is right? Look at the figure.</p>\n<img src="figure.png" alt="A figure for question ${j}" width="120">\n<ol><li>First</li><li>Second</li><li>Third</li><li>Fourth</li></ol>\n`);

const started = performance.now();
const [testReply] = await kelvo.call([call('AddTest', 'Storm', true, false, 'exam', 0, false, 'storm')]);
const testId = value(testReply);
await kelvo.call(Array.from({ length: questions }, (_, j) => call('AddQuestion', 'storm', 'exam', `q${j + 1}.htm`, answers, correctOf(j))));
// A few users per request, a few requests at once: each password is hashed on its own worker.
let next = 0;
await Promise.all(Array.from({ length: parallel }, async () => {
  while (next < students) {
    const first = next;
    next = Math.min(students, next + 10);
    const replies = await kelvo.call(Array.from({ length: next - first }, (_, k) => call('AddUser', login(first + k), password(first + k), 'storm')));
    for (const reply of replies) if (value(reply) !== 'True') throw new Error('AddUser refused a student');
  }
}));
const [users] = await kelvo.call([call('GetUsers', 'storm')]);
const ids = value(users).map((row) => row[0]);
for (let i = 0; i < ids.length; i += 5000) value((await kelvo.call([call('AssignTestsToUsers', String(testId), ids.slice(i, i + 5000).join(','))]))[0]);
console.log(JSON.stringify({ testId, students: ids.length, questions, setupSeconds: +((performance.now() - started) / 1000).toFixed(1) }));
