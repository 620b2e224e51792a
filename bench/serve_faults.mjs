// Takers through two kelvo serve nodes on one PostgreSQL, with two faults in the middle: the
// database server is restarted once, then one node is killed with SIGKILL. Each taker logs in,
// gets the test, submits through POST /attempt (one stored attempt per taker) and reviews. A
// step that meets a fault is tried again, as a balancer in front of the nodes would, within a
// bound; what the client was last told is its outcome. Afterwards the database is read back:
// every stored attempt must be whole (its score and all its answers), none stored twice, and
// every taker's outcome must agree with what the database holds.
//   node serve_faults.mjs --urls U1,U2 --pids P1,P2 --pg "conninfo" --pg-ctl SCRIPT
//        [--takers 2000] [--concurrency 64] [--questions 20] [--web faults]
// Prints one JSON summary; exits 1 when any attempt is lost or half-stored, or a node or the
// database did not serve the takers after the faults.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const urls = args.urls.split(',');
const pids = args.pids.split(',').map(Number);
const takers = Number(args.takers ?? 2000);
const concurrency = Number(args.concurrency ?? 64);
const questions = Number(args.questions ?? 20);
const web = args.web ?? 'faults';
const stepBudgetMs = 30000;  // how long one step may keep trying before its taker is refused

// The nodes a balancer would send to: one is struck off when it refuses connections.
const live = urls.map(() => true);
let turn = 0;
function nextNode() {
  for (let k = 0; k < urls.length; k++) {
    const n = turn++ % urls.length;
    if (live[n]) return n;
  }
  return 0;
}

class Refusal extends Error {
  constructor(status, text) {
    super(`${status}: ${text}`);
    this.status = status;
  }
}

// One HTTP request to a node: { status, body } or an exception with .network for no answer.
async function request(node, path, body) {
  try {
    const response = await fetch(`${urls[node]}${path}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
      signal: AbortSignal.timeout(10000),
    });
    const text = await response.text();
    return { status: response.status, body: text ? JSON.parse(text) : null };
  } catch (error) {
    const code = error.cause?.code ?? error.name;
    if (code === 'ECONNREFUSED') live[node] = false;
    const failure = new Error(`node ${node}: no answer (${code})`);
    failure.network = true;
    throw failure;
  }
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Calls on one instance, with ErrorMessage read last: a member that failed inside the service
// (the database away) says so there. Replies, or a thrown error that says whether to try again.
async function calls(list) {
  const { status, body } = await request(nextNode(), '/dispatch', { calls: [...list, { member: 'ErrorMessage' }] });
  if (status === 503) throw Object.assign(new Error(`503 from /dispatch: ${body?.error?.description ?? ''}`), { again: true });
  if (status !== 200) throw new Refusal(status, 'from /dispatch');
  const replies = body.replies;
  const message = replies.pop().result?.v ?? '';
  if (replies.some((r) => r.error)) throw new Refusal('error', JSON.stringify(replies.find((r) => r.error).error));
  if (message) throw Object.assign(new Error(message.slice(0, 80)), { again: true });
  return replies.map((r) => r.result);
}

const times = [];
let phase = 'before';
const phaseOf = () => phase;

// Runs one step until it succeeds, is refused for good, or its time runs out.
async function step(name, work) {
  const started = performance.now();
  const startPhase = phaseOf();
  let tries = 0, last;
  try {
    for (;;) {
      tries += 1;
      try {
        return await work(tries);
      } catch (error) {
        last = error;
        if (error instanceof Refusal) throw error;
        if (performance.now() - started > stepBudgetMs) throw new Refusal('gave-up', error.message);
        await sleep(error.network ? 20 : Math.min(1000, 50 * tries));
      }
    }
  } finally {
    const endPhase = phaseOf();
    times.push({ name, phase: startPhase === endPhase ? startPhase : 'during', ms: performance.now() - started, tries, last });
  }
}

async function setUp() {
  const [test] = await calls([{ member: 'AddTest', args: ['Faults', true, false, 'exam', 0, false, web] }]);
  const testId = test.v;
  const add = Array.from({ length: questions }, (_, j) => ({ member: 'AddQuestion', args: [web, 'exam', `q${j + 1}.htm`, 4, (j % 4) + 1] }));
  await calls(add);
  const [users] = await calls([{ member: 'GetUsers', args: [web] }]);
  const ids = users.v.map((row) => row[0].v);
  await calls([{ member: 'AssignTestsToUsers', args: [String(testId), ids.join(',')] }]);
  return testId;
}

const choosesRight = (i, j) => (i + j) % 4 !== 0;
const outcomes = new Array(takers);

async function take(i, testId) {
  const out = { user: 0, told: null, stored200: 0, sheet: null, expected: 0 };
  outcomes[i] = out;
  try {
    out.user = await step('login', async () => {
      const [id] = await calls([{ member: 'ValidateUser', args: [`taker${i}`, `pw-${i}-faults`, web, testId] }]);
      if (!id.v) throw new Refusal('login', `taker${i} refused`);
      return id.v;
    });
    const sheet = await step('delivery', async () => {
      const [q, a] = await calls([{ member: 'GetQuestionsForTest', args: [testId] }, { member: 'AnswersForTest' }]);
      return { q, a };
    });
    // The right answer, or the first wrong one; the chosen answer of each question is kept to
    // compare with what the database holds.
    const order = new Map(sheet.q.v.map((row, j) => [row[0].v, j]));
    const seen = new Map();
    const chosen = new Map();
    for (const row of sheet.a.v) {
      const question = row[1].v, j = order.get(question);
      const n = (seen.get(question) ?? 0) + 1;
      seen.set(question, n);
      const pick = choosesRight(i, j) ? row[2].v === true : n === ((j % 4) + 1 === 1 ? 2 : 1);
      row[3] = { vt: 'Bool', v: pick };
      if (pick) chosen.set(question, row[0].v);
    }
    out.sheet = chosen;
    const right = Array.from({ length: questions }, (_, j) => choosesRight(i, j)).filter(Boolean).length;
    out.expected = Math.round((100 * right) / questions);
    let unanswered = false;  // a try that got no answer may have been stored all the same
    await step('save', async () => {
      let reply;
      try {
        reply = await request(nextNode(), '/attempt', { user: out.user, test: testId, questions: sheet.q, answers: sheet.a });
      } catch (error) {
        unanswered = true;
        throw error;
      }
      if (reply.status === 200) {
        out.stored200 += 1;
        out.told = 'stored';
        return;
      }
      if (reply.status === 409 && unanswered) {
        out.told = 'stored-earlier';  // an earlier try was stored; its reply was lost with its node
        return;
      }
      if (reply.status === 503) throw Object.assign(new Error(`503 from /attempt: ${reply.body?.error?.description ?? ''}`), { again: true });
      throw new Refusal(reply.status, JSON.stringify(reply.body));
    });
    await step('review', async () => {
      const [rows] = await calls([{ member: 'GetQuestionsForReview', args: [testId, out.user] }, { member: 'ReviewAnswers' }]);
      if (rows.v.length !== questions) throw new Refusal('review', `${rows.v.length} rows`);
    });
  } catch (error) {
    if (!out.told) out.told = error instanceof Refusal ? `refused ${error.status}` : `no answer: ${error.message}`;
    else out.reviewFailed = error.message;
  }
}

async function psql(sql) {
  const { stdout } = await run('psql', [args.pg, '-XAtq', '-F', '\t', '-c', sql], { maxBuffer: 64 << 20 });
  return stdout.trim() ? stdout.trim().split('\n').map((line) => line.split('\t')) : [];
}

const testId = await setUp();
const userIds = new Map((await psql(`SELECT Login, ID FROM Users WHERE Web = '${web}'`)).map(([l, id]) => [l, Number(id)]));

// The faults, each once, set off by the takers' progress.
let done = 0;
const faults = {};
let restart = null;
function maybeFault() {
  if (!restart && done >= takers / 3) {
    phase = 'during';
    const begun = performance.now();
    restart = (async () => {
      await run(args['pg-ctl'], ['stop']);
      await sleep(1000);
      await run(args['pg-ctl'], ['start']);
      faults.databaseDownMs = Math.round(performance.now() - begun);
    })();
    restart.then(() => {
      setTimeout(() => {
        process.kill(pids[1], 'SIGKILL');
        faults.nodeKilledAfterTakers = done;
        // Steps begun from here on meet neither fault while under way.
        setTimeout(() => { phase = 'after'; }, 200);
      }, 500);
    });
  }
}

const started = performance.now();
let cursor = 0;
await Promise.all(Array.from({ length: concurrency }, async () => {
  while (cursor < takers) {
    const i = cursor++;
    await take(i, testId);
    done += 1;
    maybeFault();
  }
}));
await restart;
const seconds = (performance.now() - started) / 1000;

// What the database holds, per assignment of the test.
const rows = await psql(`SELECT ut.UserID, ut.Score, ut.DateTaken IS NOT NULL, count(uq.QuestionID),
    count(DISTINCT uq.QuestionID), coalesce(string_agg(uq.QuestionID || ':' || uq.AnswerID, ',' ORDER BY uq.QuestionID), '')
  FROM UserTest ut LEFT JOIN UserQuestion uq ON uq.UserID = ut.UserID AND uq.TestID = ut.TestID
  WHERE ut.TestID = ${testId} GROUP BY ut.UserID, ut.Score, ut.DateTaken`);
const held = new Map(rows.map(([user, score, taken, answers, distinct, pairs]) => [Number(user), {
  score: Number(score), taken: taken === 't', answers: Number(answers), distinct: Number(distinct), pairs }]));

const count = { stored: 0, refusedWithStatus: 0, lost: 0, halfStored: 0, storedTwice: 0, storedThoughRefused: 0 };
const examples = [];
const refusals = {};
for (let i = 0; i < takers; i++) {
  const out = outcomes[i];
  const db = held.get(userIds.get(`taker${i}`)) ?? { taken: false, answers: 0, distinct: 0 };
  const empty = !db.taken && db.answers === 0;
  const whole = db.taken && db.answers === questions && db.distinct === questions && out.sheet &&
    db.score === out.expected && db.pairs === [...out.sheet].sort((a, b) => a[0] - b[0]).map(([q, a]) => `${q}:${a}`).join(',');
  let verdict;
  if (db.answers > db.distinct || out.stored200 > 1) verdict = 'storedTwice';
  else if (!empty && !whole) verdict = 'halfStored';
  else if (out.told === 'stored' || out.told === 'stored-earlier') verdict = whole ? 'stored' : 'lost';
  else if (out.told?.startsWith('refused')) verdict = empty ? 'refusedWithStatus' : 'storedThoughRefused';
  else verdict = 'lost';  // no answer at all
  count[verdict] += 1;
  if (verdict === 'refusedWithStatus') refusals[out.told] = (refusals[out.told] ?? 0) + 1;
  if (!['stored', 'refusedWithStatus'].includes(verdict) && examples.length < 5)
    examples.push({ taker: i, verdict, told: out.told, db });
}

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length ? +sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)].toFixed(1) : null;
};
const ms = {};
for (const name of ['login', 'delivery', 'save', 'review']) {
  ms[name] = {};
  for (const p of ['before', 'during', 'after']) {
    const list = times.filter((t) => t.name === name && t.phase === p).map((t) => t.ms);
    ms[name][p] = { steps: list.length, p50: percentile(list, 50), p99: percentile(list, 99) };
  }
}
// After the faults, the surviving node and the restarted database took every taker.
const afterTries = times.filter((t) => t.phase === 'after');
const afterRetried = afterTries.filter((t) => t.tries > 1 && !t.last?.network);
const afterReasons = {};
for (const t of afterRetried) afterReasons[t.last.message] = (afterReasons[t.last.message] ?? 0) + 1;
let survivorAlive = true;
try { process.kill(pids[0], 0); } catch { survivorAlive = false; }
const summary = {
  nodes: urls.length, takers, concurrency, questions, stormSeconds: +seconds.toFixed(1), faults,
  attempts: count, refusals, afterFaults: { steps: afterTries.length, triedAgain: afterRetried.length, why: afterReasons, survivorAlive },
  ms, examples,
};
console.log(JSON.stringify(summary, null, 1));
const bad = count.lost + count.halfStored + count.storedTwice + count.storedThoughRefused;
process.exit(bad || !survivorAlive || afterTries.length === 0 ? 1 : 0);
