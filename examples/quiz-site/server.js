// The reference quiz site: the pages of one web over `kelvo serve`, Node's standard library only.
//   KELVO_URL=http://127.0.0.1:8080 QUIZ_ADMIN_PASSWORD=... node server.js
// The answer table, with its correct flags, stays in the server-side session; the browser
// posts only the number of the chosen answer of each question.
import { createHash, timingSafeEqual } from 'node:crypto';
import { createServer } from 'node:http';
import { open } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { Readable } from 'node:stream';
import { fileURLToPath } from 'node:url';
import { Kelvo, call, value, isPlaceholder } from './lib/kelvo.js';
import { Sessions } from './lib/sessions.js';
import * as pages from './lib/pages.js';
import { loadWeb } from './load.js';

const here = fileURLToPath(new URL('.', import.meta.url));
const config = {
  kelvo: new Kelvo(process.env.KELVO_URL ?? 'http://127.0.0.1:8080', process.env.KELVO_TOKEN ?? ''),
  webRoot: resolve(process.env.QUIZ_WEB_ROOT ?? join(here, 'sample-web')),
  web: process.env.QUIZ_WEB ?? 'sample',
  manifest: process.env.QUIZ_MANIFEST ?? join(here, 'sample-web', 'manifest.json'),
  adminHash: process.env.QUIZ_ADMIN_PASSWORD ? sha256(process.env.QUIZ_ADMIN_PASSWORD) : null,
};
const maxFormBytes = 64 * 1024;
const maxPageBytes = 256 * 1024;
const sessions = new Sessions();

function sha256(text) {
  return createHash('sha256').update(text).digest();
}

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function readForm(request) {
  if (!/^application\/x-www-form-urlencoded\b/.test(request.headers['content-type'] ?? ''))
    throw new HttpError(415, 'A form is expected.');
  let size = 0;
  const parts = [];
  for await (const part of request) {
    size += part.length;
    if (size > maxFormBytes) throw new HttpError(413, 'The form is too large.');
    parts.push(part);
  }
  return new URLSearchParams(Buffer.concat(parts).toString('utf8'));
}

function checkCsrf(session, form) {
  const given = Buffer.from(form.get('csrf') ?? '');
  const expected = Buffer.from(session.csrf);
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) throw new HttpError(403, 'The form has expired; go back and reload it.');
}

// A test's question page as stored in the web's folder; names with a path in them are refused.
async function questionSource(folder, file) {
  if (!/^[\w.-]+$/.test(folder) || !/^[\w.-]+$/.test(file) || file.startsWith('.') || folder.startsWith('.'))
    return '<p>(This question page cannot be shown.)</p>';
  let handle;
  try {
    handle = await open(join(config.webRoot, config.web, folder, file), 'r');
    const buffer = Buffer.alloc(maxPageBytes);
    const { bytesRead } = await handle.read(buffer, 0, maxPageBytes, 0);
    return buffer.subarray(0, bytesRead).toString('utf8');
  } catch {
    return '<p>(This question page is missing.)</p>';
  } finally {
    await handle?.close();
  }
}

async function testsOfWeb() {
  const [reply] = await config.kelvo.call([call('GetTests', config.web)]);
  const rows = value(reply);
  if (isPlaceholder(rows)) return [];
  return rows.map(([id, name, canReview, canRetake, folder]) => ({ id, name, canReview, canRetake, folder }));
}

function send(response, status, body, type = 'text/html; charset=utf-8') {
  response.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
  response.end(body);
}

const redirect = (response, to) => {
  response.writeHead(303, { location: to });
  response.end();
};

async function login(request, response, session) {
  const form = await readForm(request);
  checkCsrf(session, form);
  const tests = await testsOfWeb();
  const test = tests.find((t) => String(t.id) === form.get('test'));
  const failed = () => send(response, 200, pages.loginPage(session, tests, 'Wrong login or password, or this test is not assigned to you.'));
  if (!test) return failed();
  const [valid] = await config.kelvo.call([call('ValidateUser', form.get('login') ?? '', form.get('password') ?? '', config.web, test.id)]);
  const userId = value(valid);
  if (!userId) return failed();
  const [taken, retake] = await config.kelvo.call([call('HasUserTakenTest', userId, test.id), call('CanRetakeTest', test.id)]);
  // A fresh session for the logged-in user, so no one else's state can carry over.
  for (const key of Object.keys(session)) if (key !== 'csrf') delete session[key];
  Object.assign(session, { user: userId, login: form.get('login'), test, submitted: false });
  if (value(taken) && !value(retake)) {
    session.submitted = true;
    return send(response, 200, pages.messagePage('Already taken', 'You have taken this test already, and it cannot be taken again.',
      test.canReview ? [['/review', 'Review my answers'], ['/logout', 'Log out']] : [['/logout', 'Log out']]));
  }
  redirect(response, '/test');
}

async function testPage(response, session) {
  if (!session.user || session.submitted) return redirect(response, '/');
  const replies = await config.kelvo.call([call('GetQuestionsForTest', session.test.id), call('AnswersForTest')]);
  const questions = replies[0].result;
  const answers = replies[1].result;
  const rows = value(replies[0]);
  if (isPlaceholder(rows)) return send(response, 200, pages.messagePage(session.test.name, 'This test has no questions yet.'));
  session.attempt = { questions, answers };
  const shown = [];
  for (const [id, file] of rows) {
    const count = answers.v.filter((row) => row[1].v === id).length;
    shown.push({ id, answers: count, source: await questionSource(session.test.folder, file) });
  }
  send(response, 200, pages.testPage(session, session.test, shown));
}

async function submit(request, response, session) {
  const form = await readForm(request);
  checkCsrf(session, form);
  if (!session.user || !session.attempt) return redirect(response, '/');
  const { questions, answers } = session.attempt;
  // Mark the chosen answer of each question by its number (1 = the question's first answer).
  const position = new Map();
  for (const row of answers.v) {
    const question = row[1].v;
    const number = (position.get(question) ?? 0) + 1;
    position.set(question, number);
    row[3] = { vt: 'Bool', v: form.get(`q${question}`) === String(number) };
  }
  const replies = await config.kelvo.call([
    call('SaveResults', session.user, session.test.id, questions, answers),
    call('Score'), call('TotalCorrect'), call('CanReview'),
  ]);
  delete session.attempt;
  if (value(replies[0]) !== true) throw new HttpError(502, 'Your answers could not be saved; please tell the administrator.');
  session.submitted = true;
  send(response, 200, pages.resultPage(session.test, {
    score: value(replies[1]), correct: value(replies[2]), questions: questions.v.length, canReview: value(replies[3]),
  }));
}

async function review(response, session) {
  if (!session.user || !session.submitted) return redirect(response, '/');
  if (!session.test.canReview) return send(response, 403, pages.messagePage('Review', 'This test cannot be reviewed.'));
  const replies = await config.kelvo.call([
    call('GetQuestionsForReview', session.test.id, session.user), call('ReviewAnswers'), call('ReviewCorrectAnswers'),
  ]);
  const rows = value(replies[0]);
  if (isPlaceholder(rows)) return send(response, 200, pages.messagePage('Review', 'There are no answers to review.'));
  const chosen = value(replies[1]);
  const correct = value(replies[2]);
  const items = [];
  for (let r = 0; r < rows.length; r++)
    items.push({ source: await questionSource(session.test.folder, rows[r][1]), right: chosen[r][2] === true, correctText: correct[r] ?? '' });
  send(response, 200, pages.reviewPage(session.test, items));
}

async function adminLogin(request, response, session) {
  const form = await readForm(request);
  checkCsrf(session, form);
  const given = sha256(form.get('password') ?? '');
  if (!config.adminHash || !timingSafeEqual(given, config.adminHash))
    return send(response, 200, pages.adminLoginPage(session, 'Wrong password.'));
  session.admin = true;
  redirect(response, '/admin');
}

async function adminResults(response, session, message = '') {
  const tests = await testsOfWeb();
  const [usersReply] = await config.kelvo.call([call('GetUsers', config.web)]);
  const users = isPlaceholder(value(usersReply)) ? [] : value(usersReply);
  const reports = {};
  let scores = [];
  if (tests.length && users.length) {
    const replies = await config.kelvo.call([
      call('GetUserTestResults', users.map((u) => u[0]).join(', ')),
      call('GetTestUserResults', tests.map((t) => t.id).join(', ')),
      call('GetTestQuestionResults', tests[0].id),
    ]);
    [reports.userTest, reports.testUser, reports.testQuestion] = replies.map((r) => (r.error ? null : value(r)));
    const scoreColumn = reports.userTest?.fields.indexOf('Score') ?? -1;
    if (scoreColumn >= 0) scores = reports.userTest.rows.map((row) => row[scoreColumn]).filter((s) => typeof s === 'number');
  }
  send(response, 200, pages.adminPage(session, { message, web: config.web, reports, scores }));
}

async function adminCsv(response, member) {
  const tests = await testsOfWeb();
  const [usersReply] = await config.kelvo.call([call('GetUsers', config.web)]);
  const users = isPlaceholder(value(usersReply)) ? [] : value(usersReply);
  const query = { GetUserTestResults: { ids: users.map((u) => u[0]).join(',') },
    GetTestUserResults: { ids: tests.map((t) => t.id).join(',') },
    GetTestQuestionResults: { test: String(tests[0]?.id ?? 0) } }[member];
  if (!query) throw new HttpError(404, 'No such report.');
  const upstream = await config.kelvo.reportCsv(member, query);
  if (upstream.status !== 200) throw new HttpError(502, 'The report could not be made.');
  response.writeHead(200, { 'content-type': 'text/csv; charset=utf-8', 'cache-control': 'no-store',
    'content-disposition': `attachment; filename="${member}.csv"` });
  Readable.fromWeb(upstream.body).pipe(response);
}

async function route(request, response) {
  const url = new URL(request.url, 'http://site');
  const session = sessions.of(request, response);
  const post = request.method === 'POST';
  const path = url.pathname;
  if (!post && request.method !== 'GET') throw new HttpError(405, 'Method not allowed.');
  if (path === '/' && !post) return send(response, 200, pages.loginPage(session, await testsOfWeb()));
  if (path === '/login' && post) return login(request, response, session);
  if (path === '/test' && !post) return testPage(response, session);
  if (path === '/submit' && post) return submit(request, response, session);
  if (path === '/review' && !post) return review(response, session);
  if (path === '/logout') {
    for (const key of Object.keys(session)) if (key !== 'csrf') delete session[key];
    return redirect(response, '/');
  }
  if (path === '/admin/login' && post) return adminLogin(request, response, session);
  if (path.startsWith('/admin')) {
    if (!session.admin) return send(response, 200, pages.adminLoginPage(session));
    if (path === '/admin' && !post) return adminResults(response, session);
    if (path === '/admin/logout') { delete session.admin; return redirect(response, '/admin'); }
    if (path === '/admin/load' && post) {
      checkCsrf(session, await readForm(request));
      const loaded = await loadWeb(config.kelvo, config.manifest);
      return adminResults(response, session, `Loaded ${loaded.tests} test(s) and ${loaded.users} user(s).`);
    }
    const csv = path.match(/^\/admin\/csv\/(\w+)$/);
    if (csv && !post) return adminCsv(response, csv[1]);
  }
  throw new HttpError(404, 'Not found.');
}

export function startSite(port = Number(process.env.PORT ?? 3000), host = process.env.HOST ?? '127.0.0.1') {
  const server = createServer(async (request, response) => {
    response.setHeader('content-security-policy',
      "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'self'");
    response.setHeader('x-content-type-options', 'nosniff');
    response.setHeader('referrer-policy', 'no-referrer');
    try {
      await route(request, response);
    } catch (error) {
      const status = error instanceof HttpError ? error.status : 502;
      const message = error instanceof HttpError ? error.message : 'The quiz service is not answering; please try again.';
      if (!(error instanceof HttpError)) console.error(`quiz-site: ${request.method} ${request.url.split('?')[0]}: ${error.message}`);
      if (!response.headersSent) send(response, status, pages.messagePage('Sorry', message, [['/', 'Start again']]));
      else response.destroy();
    }
  });
  server.headersTimeout = 10000;
  server.requestTimeout = 30000;
  server.maxHeadersCount = 50;
  return new Promise((done) => server.listen(port, host, () => done(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = await startSite();
  const { address, port } = server.address();
  console.log(JSON.stringify({ listening: `${address}:${port}` }));
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.close(() => process.exit(0)));
}
