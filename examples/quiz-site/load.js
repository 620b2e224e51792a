// Loads a sample web into the data service: its tests and question pages (AddTest,
// AddQuestion), its users (AddUser) and their assignments (AssignTestsToUsers).
//   node load.js [manifest.json]      (KELVO_URL, KELVO_TOKEN as for the site)
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { Kelvo, call, value } from './lib/kelvo.js';

export async function loadWeb(kelvo, manifestPath) {
  const manifest = JSON.parse(await readFile(manifestPath, 'utf8'));
  const { web } = manifest;
  const calls = [];
  for (const t of manifest.tests) {
    calls.push(call('AddTest', t.name, t.canReview, t.canRetake, t.folder, t.subset, t.random, web));
    for (const q of t.questions) calls.push(call('AddQuestion', web, t.folder, q.file, q.answers, q.correct));
  }
  for (const u of manifest.users) calls.push(call('AddUser', u.login, u.password, web));
  calls.push(call('GetUsers', web));
  const replies = await kelvo.call(calls);
  const testIds = [];
  let i = 0;
  for (const t of manifest.tests) {
    const id = value(replies[i++]);
    if (!id) throw new Error(`AddTest failed for ${t.folder}`);
    testIds.push(id);
    for (const q of t.questions) {
      const ids = value(replies[i++]);
      if (!ids || !ids[0]) throw new Error(`AddQuestion failed for ${q.file}`);
    }
  }
  for (const u of manifest.users) if (value(replies[i++]) !== 'True') throw new Error(`AddUser failed for ${u.login}`);
  const users = value(replies[i++]).filter((row) => manifest.users.some((u) => u.login === row[1]));
  const [assigned] = await kelvo.call([
    call('AssignTestsToUsers', testIds.join(', '), users.map((row) => row[0]).join(', ')),
  ]);
  if (value(assigned) !== true) throw new Error('AssignTestsToUsers failed');
  return { web, tests: testIds.length, users: users.length };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const kelvo = new Kelvo(process.env.KELVO_URL ?? 'http://127.0.0.1:8080', process.env.KELVO_TOKEN ?? '');
  const manifest = process.argv[2] ?? fileURLToPath(new URL('./sample-web/manifest.json', import.meta.url));
  const loaded = await loadWeb(kelvo, manifest);
  console.log(`Loaded ${loaded.tests} test(s) and ${loaded.users} user(s) into the web "${loaded.web}"`);
}
