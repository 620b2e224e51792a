// A start-of-exam storm against kelvo serve: N simulated takers (at most C at a time), each
// logging in, getting the test, saving answers and reviewing, over HTTP, round-robin across
// one or more serve processes. Prints p50/p99 per step and checks every attempt is stored once.
//   node storm.js --urls http://127.0.0.1:8080[,http://127.0.0.1:8081] [--takers 2000] [--concurrency 64]
import { Kelvo, call, value } from '../lib/kelvo.js';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const urls = (args.urls ?? 'http://127.0.0.1:8080').split(',');
const takers = Number(args.takers ?? 2000);
const concurrency = Number(args.concurrency ?? 64);
const questions = Number(args.questions ?? 50);
const web = args.web ?? `storm${Date.now()}`;
// --preloaded: the users taker0.. are in the web already (put there by storm.sh), so AddUser's
// password hashing is left out of the set-up.
const preloaded = 'preloaded' in args;
const services = urls.map((u) => new Kelvo(u, process.env.KELVO_TOKEN ?? ''));
let turn = 0;
const next = () => services[turn++ % services.length];  // round-robin, one request at a time

const times = { login: [], delivery: [], save: [], review: [] };
let failures = 0;

async function timed(step, work) {
  const started = performance.now();
  try {
    return await work();
  } catch (error) {
    failures += 1;
    console.error(`${step}: ${error.message}`);
    return null;
  } finally {
    times[step].push(performance.now() - started);
  }
}

async function batches(items, size, make) {
  for (let i = 0; i < items.length; i += size) {
    const replies = await next().call(items.slice(i, i + size).map(make));
    for (const r of replies) value(r);
  }
}

async function setUp() {
  const [testReply] = await next().call([call('AddTest', 'Storm', true, false, 'exam', 0, false, web)]);
  const testId = value(testReply);
  const qs = Array.from({ length: questions }, (_, j) => j);
  await batches(qs, 200, (j) => call('AddQuestion', web, 'exam', `q${j + 1}.htm`, 4, (j % 4) + 1));
  const ids = Array.from({ length: takers }, (_, i) => i);
  // Users are added a few requests at a time: each password is hashed on its own worker.
  const parallel = 2;
  if (!preloaded) await Promise.all(Array.from({ length: parallel }, (_, w) => batches(ids.filter((i) => i % parallel === w), 5,
    (i) => call('AddUser', `taker${i}`, `pw-${i}-storm`, web))));
  const users = value((await next().call([call('GetUsers', web)]))[0]);
  const userIds = users.map((row) => row[0]);
  value((await next().call([call('AssignTestsToUsers', String(testId), userIds.join(','))]))[0]);
  return testId;
}

// Taker i answers question j right unless (i + j) % 4 == 0.
const choosesRight = (i, j) => (i + j) % 4 !== 0;

async function take(i, testId) {
  const user = await timed('login', async () => {
    const [valid, retake] = await next().call([call('ValidateUser', `taker${i}`, `pw-${i}-storm`, web, testId), call('CanRetakeTest', testId)]);
    const id = value(valid);
    if (!id) throw new Error(`taker${i} could not log in`);
    value(retake);
    const [taken] = await next().call([call('HasUserTakenTest', id, testId)]);
    if (value(taken)) throw new Error(`taker${i} has taken the test already`);
    return id;
  });
  if (!user) return null;
  const sheet = await timed('delivery', async () => {
    const [q, a] = await next().call([call('GetQuestionsForTest', testId), call('AnswersForTest')]);
    value(q);
    value(a);
    return { q: q.result, a: a.result };
  });
  if (!sheet) return null;
  // Mark the answers: the right one, or the first wrong one.
  const order = new Map();
  sheet.q.v.forEach((row, j) => order.set(row[0].v, j));
  const number = new Map();
  for (const row of sheet.a.v) {
    const question = row[1].v;
    const j = order.get(question);
    const n = (number.get(question) ?? 0) + 1;
    number.set(question, n);
    const right = row[2].v === true;
    const wrongPick = n === ((j % 4) + 1 === 1 ? 2 : 1);
    row[3] = { vt: 'Bool', v: choosesRight(i, j) ? right : wrongPick };
  }
  const score = await timed('save', async () => {
    const [saved, s] = await next().call([call('SaveResults', user, testId, sheet.q, sheet.a), call('Score')]);
    if (value(saved) !== true) throw new Error(`taker${i}: SaveResults failed`);
    return value(s);
  });
  await timed('review', async () => {
    const [rows] = await next().call([call('GetQuestionsForReview', testId, user), call('ReviewAnswers'), call('ReviewCorrectAnswers')]);
    if (value(rows).length !== questions) throw new Error(`taker${i}: review has ${value(rows).length} rows`);
  });
  return score;
}

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : NaN;
};

const setupStarted = performance.now();
const testId = await setUp();
const setupSeconds = (performance.now() - setupStarted) / 1000;
const started = performance.now();
const scores = new Array(takers);
let cursor = 0;
await Promise.all(Array.from({ length: concurrency }, async () => {
  while (cursor < takers) {
    const i = cursor++;
    scores[i] = await take(i, testId);
  }
}));
const seconds = (performance.now() - started) / 1000;

// Every attempt stored exactly once: one report row per taker, each with its expected score.
const report = await services[0].reportCsv('GetTestQuestionResults', { test: String(testId) });
let csv = '';
for await (const part of report.stream) csv += part;
const rows = csv.trim().split('\r\n').slice(1).map((line) => line.split(','));
const byLogin = new Map(rows.map((r) => [r[0], r]));
let wrongScores = 0;
for (let i = 0; i < takers; i++) {
  const right = Array.from({ length: questions }, (_, j) => choosesRight(i, j)).filter(Boolean).length;
  const expected = Math.round((100 * right) / questions);
  const row = byLogin.get(`taker${i}`);
  if (!row || Number(row[3]) !== expected || scores[i] !== expected || row.slice(4).some((c) => c === '')) wrongScores += 1;
}
const summary = {
  servers: urls.length, takers, passwords: preloaded ? 'plain (preloaded)' : 'hashed by AddUser', concurrency, questions, setupSeconds: +setupSeconds.toFixed(1), stormSeconds: +seconds.toFixed(1),
  attemptsPerSecond: +(takers / seconds).toFixed(1), failedRequests: failures, reportRows: rows.length,
  distinctTakersInReport: byLogin.size, attemptsNotStoredExactlyOnce: wrongScores,
  ms: Object.fromEntries(Object.entries(times).map(([k, v]) => [k, { p50: +percentile(v, 50).toFixed(1), p99: +percentile(v, 99).toFixed(1) }])),
};
console.log(JSON.stringify(summary, null, 1));
process.exit(failures || wrongScores || rows.length !== takers ? 1 : 0);
