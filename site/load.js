// Loads a sample web into the data service: its tests and question pages (AddTest,
// AddQuestion), its users (AddUser) and their assignments (AssignTestsToUsers). Loading is
// idempotent: a test whose folder the web has already, or a user whose login it has, is left
// as it is, so a second load changes nothing and says so.
//   node load.js [manifest.json]      (KELVO_URL, KELVO_TOKEN as for the site)
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { Kelvo, call, value, isPlaceholder } from './lib/kelvo.js';

const rowsOf = (reply) => {
  const rows = value(reply);
  return isPlaceholder(rows) ? [] : rows;
};

export async function loadWeb(kelvo, manifestPath) {
  const manifest = JSON.parse(await readFile(manifestPath, 'utf8'));
  const { web } = manifest;
  const [testsReply, usersReply] = await kelvo.call([call('GetTests', web), call('GetUsers', web)]);
  // GetTests rows: ID, Name, CanReview, CanReTake, FolderName, ...
  const existingTests = new Map(rowsOf(testsReply).map((row) => [row[4], row[0]]));
  const existingUsers = new Set(rowsOf(usersReply).map((row) => row[1]));
  const newTests = manifest.tests.filter((t) => !existingTests.has(t.folder));
  const newUsers = manifest.users.filter((u) => !existingUsers.has(u.login));
  if (!newTests.length && !newUsers.length)
    return { web, tests: 0, users: 0, message: `Nothing to load: the web "${web}" holds every test and user of the sample already.` };

  const calls = [];
  for (const t of newTests) {
    calls.push(call('AddTest', t.name, t.canReview, t.canRetake, t.folder, t.subset, t.random, web));
    for (const q of t.questions) calls.push(call('AddQuestion', web, t.folder, q.file, q.answers, q.correct));
  }
  for (const u of newUsers) calls.push(call('AddUser', u.login, u.password, web));
  calls.push(call('GetUsers', web));
  const replies = await kelvo.call(calls);
  const testIds = [...existingTests.values()];
  let i = 0;
  for (const t of newTests) {
    const id = value(replies[i++]);
    if (!id) throw new Error(`AddTest failed for ${t.folder}`);
    testIds.push(id);
    for (const q of t.questions) {
      const ids = value(replies[i++]);
      if (!ids || !ids[0]) throw new Error(`AddQuestion failed for ${q.file}`);
    }
  }
  for (const u of newUsers) if (value(replies[i++]) !== 'True') throw new Error(`AddUser failed for ${u.login}`);
  const users = rowsOf(replies[i++]).filter((row) => manifest.users.some((u) => u.login === row[1]));
  // Pairs assigned already are left as they are.
  const [assigned] = await kelvo.call([
    call('AssignTestsToUsers', testIds.join(', '), users.map((row) => row[0]).join(', ')),
  ]);
  if (value(assigned) !== true) throw new Error('AssignTestsToUsers failed');
  return { web, tests: newTests.length, users: newUsers.length,
    message: `Loaded ${newTests.length} test(s) and ${newUsers.length} user(s) into the web "${web}".` };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const kelvo = new Kelvo(process.env.KELVO_URL ?? 'http://127.0.0.1:8080', process.env.KELVO_TOKEN ?? '');
  const manifest = process.argv[2] ?? fileURLToPath(new URL('./sample-web/manifest.json', import.meta.url));
  console.log((await loadWeb(kelvo, manifest)).message);
}
