// The quiz site: students' and teachers' pages over `kelvo serve`.
//   KELVO_URL=http://127.0.0.1:8080 QUIZ_SECRET=<32+ characters> node server.js
// The site keeps nothing a restart or a second process would lose: who is logged in travels in
// a sealed cookie, and a delivered test's answer sheet (with its correct flags) in a sealed
// form field, both encrypted and authenticated with the site's secret.
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { createServer } from 'node:http';
import { open, readFile, realpath } from 'node:fs/promises';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as cookie from 'cookie';
import { Kelvo, call, value, isPlaceholder, typedMatrix } from './lib/kelvo.js';
import { Sealer } from './lib/seal.js';
import { Throttle } from './lib/throttle.js';
import * as pages from './lib/pages.js';
import { adminRoutes } from './lib/admin.js';
import { PageFiles } from './lib/page-files.js';
import { mapAtMost } from './lib/at-most.js';
import { loadWeb } from './load.js';

const here = fileURLToPath(new URL('.', import.meta.url));
const maxFormBytes = 256 * 1024;
const maxPageBytes = 256 * 1024;
// The most question files read at once for one test or review page.
const pagesReadAtOnce = 16;
const maxFileBytes = 4 * 1024 * 1024;
const sessionSeconds = 8 * 3600;
const sheetSeconds = 12 * 3600;
const carrySeconds = 3600;
// Files a question page may use, by extension; anything else in a test's folder is not served.
const fileTypes = {
  '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.webp': 'image/webp',
  '.css': 'text/css; charset=utf-8', '.mp3': 'audio/mpeg', '.ogg': 'audio/ogg', '.mp4': 'video/mp4',
};
const plainName = /^[A-Za-z0-9_][\w.-]{0,120}$/;

function siteSecret() {
  if (process.env.QUIZ_SECRET) return process.env.QUIZ_SECRET;
  console.error('quiz-site: QUIZ_SECRET is not set; a random one is used, so logins end when the site restarts');
  return randomBytes(32).toString('base64url');
}

function makeConfig() {
  const web = process.env.QUIZ_WEB ?? 'sample';
  return {
    kelvo: new Kelvo(process.env.KELVO_URL ?? 'http://127.0.0.1:8080', process.env.KELVO_TOKEN ?? ''),
    webRoot: resolve(process.env.QUIZ_WEB_ROOT ?? join(here, 'sample-web')),
    web,
    teacherWeb: process.env.QUIZ_TEACHER_WEB ?? `${web}-teachers`,
    manifest: process.env.QUIZ_MANIFEST ?? join(here, 'sample-web', 'manifest.json'),
    sealer: new Sealer(siteSecret()),
    secureCookies: process.env.QUIZ_SECURE_COOKIES === '1',
  };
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

const positiveId = (text) => (/^[1-9]\d{0,9}$/.test(text ?? '') && Number(text) <= 0x7fffffff ? Number(text) : 0);

function send(response, status, body, type = 'text/html; charset=utf-8') {
  response.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
  response.end(body);
}

function redirect(response, to) {
  response.writeHead(303, { location: to, 'cache-control': 'no-store' });
  response.end();
}

// One request's view of the sealed cookies: the session ({ n: nonce, u, l: student, t: teacher })
// and short-lived helpers; changes are written as Set-Cookie headers.
class Request {
  constructor(config, request, response) {
    this.config = config;
    this.request = request;
    this.response = response;
    this.cookies = cookie.parse(request.headers.cookie ?? '');
    this.outgoing = [];
    this.session = config.sealer.open('session', this.cookies.quiz);
    if (!this.session) this.setSession({ n: randomBytes(18).toString('base64url') });
  }

  setCookie(name, text, seconds) {
    this.outgoing.push(cookie.serialize(name, text, {
      httpOnly: true, sameSite: 'strict', path: '/', maxAge: seconds, secure: this.config.secureCookies,
    }));
    this.response.setHeader('set-cookie', this.outgoing);
  }

  setSession(data) {
    this.session = data;
    this.setCookie('quiz', this.config.sealer.seal('session', data, sessionSeconds), sessionSeconds);
  }

  sealed(name, purpose) { return this.config.sealer.open(purpose, this.cookies[name]); }

  get csrf() { return this.config.sealer.mac(`csrf:${this.session.n}`); }

  csrfMatches(form) {
    const given = Buffer.from(form.get('csrf') ?? '');
    const expected = Buffer.from(this.csrf);
    return given.length === expected.length && timingSafeEqual(given, expected);
  }

  checkCsrf(form) {
    if (!this.csrfMatches(form)) throw new HttpError(403, 'The form has expired; go back and reload it.');
  }

  get address() { return this.request.socket.remoteAddress ?? ''; }
}

export function makeSite(config = makeConfig()) {
  const { kelvo, sealer } = config;
  const logins = new Throttle({ freeTries: 3 });
  const addresses = new Throttle({ freeTries: 20 });

  async function folderOf(testId) {
    const [reply] = await kelvo.call([call('GetTestFolderName', testId)]);
    const folder = value(reply);
    return typeof folder === 'string' && plainName.test(folder) ? folder : '';
  }

  // A test's question page as stored in the web's folder; names with a path in them are refused.
  const pageFiles = new PageFiles({ maxPageBytes });
  async function questionSource(folder, file) {
    if (!folder || !plainName.test(file ?? '')) return '<p>(This question page cannot be shown.)</p>';
    try {
      return await pageFiles.read(join(config.webRoot, config.web, folder, file));
    } catch {
      return '<p>(This question page is missing.)</p>';
    }
  }

  // The pages of one test or review, in order, read a few at a time: a test may hold thousands
  // of questions, and opening all their files at once would run out of descriptors.
  const questionSources = (folder, files) => mapAtMost(files, pagesReadAtOnce, (file) => questionSource(folder, file));

  // The student's assigned tests, from GetUserTests.
  async function userTests(userId) {
    const [reply] = await kelvo.call([call('GetUserTests', userId)]);
    const rows = value(reply);
    if (isPlaceholder(rows)) return [];
    return rows.map(([id, name, score, date, canRetake, canReview]) => ({
      id, name, score, date, canRetake: !!canRetake, canReview: !!canReview, taken: date !== null && date !== '',
    }));
  }

  async function assignedTest(userId, testId) {
    const test = (await userTests(userId)).find((t) => t.id === testId);
    if (!test) throw new HttpError(404, 'This test is not assigned to you.');
    return test;
  }

  // Growing delay per login and per address; the reply says how long to wait.
  const throttle = {
    wait: ([login, address]) => Math.max(logins.wait([login]), addresses.wait([address])),
    failed: ([login, address]) => { logins.failed([login]); addresses.failed([address]); },
    succeeded: (login) => logins.succeeded(login),
  };
  function throttled(r, keys) {
    const wait = throttle.wait(keys);
    if (!wait) return false;
    const seconds = Math.ceil(wait / 1000);
    r.response.setHeader('retry-after', String(seconds));
    return seconds;
  }

  async function login(r) {
    const form = await readForm(r.request);
    const name = (form.get('login') ?? '').slice(0, 100);
    const carry = form.get('carry') ?? '';
    const next = /^\/test\/[1-9]\d{0,9}$/.test(form.get('next') ?? '') ? form.get('next') : '';
    const again = (message, status = 200) =>
      send(r.response, status, pages.loginPage(r.csrf, { message, carry, next, login: name }));
    if (!r.csrfMatches(form)) return again('The login form had expired; please log in again.');
    const keys = [`student:${name}`, `address:${r.address}`];
    const wait = throttled(r, keys);
    if (wait) return again(`Too many wrong tries: please wait ${wait} seconds and try again.`, 429);
    const [valid] = await kelvo.call([call('ValidateUser', name, (form.get('password') ?? '').slice(0, 200), config.web)]);
    const userId = value(valid);
    if (!userId) {
      throttle.failed(keys);
      return again('Wrong login or password.');
    }
    throttle.succeeded(`student:${name}`);
    // A new nonce: a form token from before the login is not valid after it.
    r.setSession({ n: randomBytes(18).toString('base64url'), u: userId, l: name });
    const carried = sealer.open('carry', carry);
    if (carried && (carried.l === null || carried.l === name)) {
      r.setCookie('quiz_carry', sealer.seal('carry-cookie', carried, carrySeconds), carrySeconds);
      return redirect(r.response, `/test/${carried.t}`);
    }
    redirect(r.response, next || '/tests');
  }

  function student(r) {
    if (!r.session.u) return null;
    return { id: r.session.u, login: r.session.l };
  }

  async function testsPage(r) {
    const who = student(r);
    if (!who) return redirect(r.response, '/');
    send(r.response, 200, pages.testsPage(who.login, await userTests(who.id)));
  }

  function alreadyTaken(r, who, test, status = 200) {
    const links = [[`/result/${test.id}`, 'My result']];
    if (test.canReview) links.push([`/review/${test.id}`, 'Review my answers']);
    links.push(['/tests', 'My tests']);
    send(r.response, status, pages.messagePage('Already taken', `You have taken "${test.name}" already, and it cannot be taken again.`,
      links, { nav: [['/tests', 'My tests'], ['/logout', 'Log out']], who: who.login }));
  }

  async function testPage(r, testId) {
    const who = student(r);
    if (!who) return redirect(r.response, '/');
    const test = await assignedTest(who.id, testId);
    if (test.taken && !test.canRetake) return alreadyTaken(r, who, test);
    const folder = await folderOf(testId);
    const replies = await kelvo.call([call('GetQuestionsForTest', testId), call('AnswersForTest')]);
    const rows = value(replies[0]);
    if (isPlaceholder(rows)) return send(r.response, 200, pages.messagePage(test.name, 'This test has no questions yet.', [['/tests', 'My tests']]));
    const answers = replies[1].result.v;
    // The sheet as delivered, correct flags included, sealed: only the site can read it back.
    const sheet = sealer.seal('sheet', {
      u: who.id, t: testId, q: replies[0].result.v, a: answers.map((row) => row.slice(0, 3)),
    }, sheetSeconds);
    // Answers posted after a session ended come back selected.
    const carried = r.sealed('quiz_carry', 'carry-cookie');
    const chosen = carried && carried.t === testId ? carried.c : {};
    if (carried) r.setCookie('quiz_carry', '', 0);
    const answerCount = new Map();
    for (const row of answers) answerCount.set(row[1].v, (answerCount.get(row[1].v) ?? 0) + 1);
    const sources = await questionSources(folder, rows.map(([, file]) => file));
    const shown = rows.map(([id], at) => ({ id, answers: answerCount.get(id) ?? 0, source: sources[at] }));
    send(r.response, 200, pages.testPage(r.csrf, who.login, test, shown, sheet, chosen));
  }

  // The chosen answer number of each delivered question, as posted (1 = its first answer).
  function chosenOf(form, sheet) {
    const counts = new Map();
    for (const row of sheet.a) counts.set(row[1].v, (counts.get(row[1].v) ?? 0) + 1);
    const chosen = {};
    for (const [question, count] of counts) {
      const n = Number(form.get(`q${question}`));
      if (Number.isInteger(n) && n >= 1 && n <= count) chosen[question] = n;
    }
    return chosen;
  }

  async function submit(r, testId) {
    const form = await readForm(r.request);
    const sheet = sealer.open('sheet', form.get('sheet') ?? '', maxFormBytes);
    const who = student(r);
    if (!sheet || sheet.t !== testId) throw new HttpError(400, 'This answer sheet cannot be read; open the test again.');
    const chosen = chosenOf(form, sheet);
    if (!who || who.id !== sheet.u || !r.csrfMatches(form)) {
      // The session ended (or another student logged in here): nothing is stored, and the
      // answers go back with the login form, sealed, to be selected again after it.
      const carry = sealer.seal('carry', { t: testId, l: who?.login ?? null, c: chosen }, carrySeconds);
      return send(r.response, 200, pages.loginPage(r.csrf, {
        message: 'Your session has ended. Log in again: your answers are kept and you return to the test.',
        carry, next: `/test/${testId}`,
      }));
    }
    // Mark the chosen answer of each question by its number within the question.
    const position = new Map();
    const answers = sheet.a.map((row) => {
      const question = row[1].v;
      const number = (position.get(question) ?? 0) + 1;
      position.set(question, number);
      return [row[0], row[1], row[2], { vt: 'Bool', v: chosen[question] === number }];
    });
    const { status, body } = await kelvo.attempt(who.id, testId, typedMatrix(sheet.q, 2), typedMatrix(answers, 4));
    if (status === 409) return alreadyTaken(r, who, await assignedTest(who.id, testId), 409);
    if (status === 403) throw new HttpError(403, 'This test is not assigned to you.');
    if (status !== 200) throw new HttpError(502, 'Your answers could not be saved; please tell your teacher.');
    // What the result and review pages show of this attempt beyond the stored score.
    const last = { t: testId, correct: body.correct, questions: sheet.q.length, order: sheet.q.map((row) => row[0].v) };
    r.setCookie(`quiz_last_${testId}`, sealer.seal('last', last, sessionSeconds), sessionSeconds);
    redirect(r.response, `/result/${testId}`);
  }

  async function resultPage(r, testId) {
    const who = student(r);
    if (!who) return redirect(r.response, `/`);
    const test = await assignedTest(who.id, testId);
    if (!test.taken) return redirect(r.response, `/test/${testId}`);
    const last = r.sealed(`quiz_last_${testId}`, 'last');
    send(r.response, 200, pages.resultPage(who.login, test, {
      score: test.score, date: test.date, correct: last?.correct, questions: last?.questions,
    }));
  }

  async function reviewPage(r, testId) {
    const who = student(r);
    if (!who) return redirect(r.response, '/');
    const test = await assignedTest(who.id, testId);
    if (!test.taken) return redirect(r.response, `/test/${testId}`);
    if (!test.canReview) return send(r.response, 403, pages.messagePage('Review', 'This test cannot be reviewed.', [['/tests', 'My tests']]));
    const folder = await folderOf(testId);
    const replies = await kelvo.call([
      call('GetQuestionsForReview', testId, who.id), call('ReviewAnswers'),
      call('GetQuestionsForTest', testId), call('AnswersForTest'),
    ]);
    const reviewed = value(replies[0]);
    const chosenRows = isPlaceholder(reviewed) ? [] : value(replies[1]);
    const delivered = value(replies[2]);
    const allAnswers = value(replies[3]) ?? [];
    // Each question's answer IDs in order (answer n is the n-th) and its correct answer number.
    const answerIds = new Map();
    const correct = new Map();
    for (const [answerId, questionId, isCorrect] of allAnswers) {
      const list = answerIds.get(questionId) ?? [];
      list.push(answerId);
      answerIds.set(questionId, list);
      if (isCorrect && !correct.has(questionId)) correct.set(questionId, list.length);
    }
    const files = new Map();
    for (const [id, file] of isPlaceholder(delivered) ? [] : delivered) files.set(id, file);
    for (const [id, file] of isPlaceholder(reviewed) ? [] : reviewed) files.set(id, file);
    const chosen = new Map();
    for (const [answerId, questionId] of chosenRows ?? []) {
      const n = (answerIds.get(questionId) ?? []).indexOf(answerId) + 1;
      if (n > 0) chosen.set(questionId, n);
    }
    // The order this browser was given, or else the test's stored order.
    const last = r.sealed(`quiz_last_${testId}`, 'last');
    const order = last?.order ?? [...files.keys()];
    const shownOrder = [...order.entries()].filter(([, questionId]) => files.has(questionId));
    const sources = await questionSources(folder, shownOrder.map(([, questionId]) => files.get(questionId)));
    const items = shownOrder.map(([i, questionId], at) => {
      const mine = chosen.get(questionId) ?? 0;
      const right = correct.get(questionId) ?? 0;
      return { number: i + 1, source: sources[at], chosen: mine, right: mine > 0 && mine === right, correct: right };
    });
    send(r.response, 200, pages.reviewPage(who.login, test, items));
  }

  // A file of a test's folder, for its question pages; never a path outside that folder.
  async function testFile(r, testId, name) {
    if (!student(r) && !r.session.t) throw new HttpError(404, 'Not found.');
    const type = fileTypes[extname(name).toLowerCase()];
    if (!plainName.test(name) || !type) throw new HttpError(404, 'Not found.');
    const folder = await folderOf(testId);
    if (!folder) throw new HttpError(404, 'Not found.');
    const base = await realpath(join(config.webRoot, config.web, folder)).catch(() => '');
    const path = await realpath(join(base, name)).catch(() => '');
    if (!base || !path.startsWith(base + sep)) throw new HttpError(404, 'Not found.');
    let handle;
    try {
      handle = await open(path, 'r');
      const stat = await handle.stat();
      if (!stat.isFile() || stat.size > maxFileBytes) throw new HttpError(404, 'Not found.');
      const data = await handle.readFile();
      r.response.writeHead(200, { 'content-type': type, 'cache-control': 'private, max-age=300', 'content-security-policy': 'sandbox' });
      r.response.end(data);
    } finally {
      await handle?.close();
    }
  }

  function teacher(r) {
    return r.session.t ?? null;
  }

  async function adminLogin(r) {
    const form = await readForm(r.request);
    if (!r.csrfMatches(form)) return send(r.response, 200, pages.adminLoginPage(r.csrf, 'The login form had expired; please log in again.'));
    const name = (form.get('login') ?? '').slice(0, 100);
    const keys = [`teacher:${name}`, `address:${r.address}`];
    const wait = throttled(r, keys);
    if (wait) return send(r.response, 429, pages.adminLoginPage(r.csrf, `Too many wrong tries: please wait ${wait} seconds and try again.`));
    const [valid] = await kelvo.call([call('ValidateUser', name, (form.get('password') ?? '').slice(0, 200), config.teacherWeb)]);
    if (!value(valid)) {
      throttle.failed(keys);
      return send(r.response, 200, pages.adminLoginPage(r.csrf, 'Wrong login or password.'));
    }
    throttle.succeeded(`teacher:${name}`);
    r.setSession({ n: randomBytes(18).toString('base64url'), t: name });
    redirect(r.response, '/admin');
  }

  async function adminReports(r) {
    const tests = await admin.tests();
    const [usersReply] = await kelvo.call([call('GetUsers', config.web)]);
    const users = isPlaceholder(value(usersReply)) ? [] : value(usersReply);
    const reports = {};
    let scores = [];
    if (tests.length && users.length) {
      const replies = await kelvo.call([
        call('GetUserTestResults', users.map((u) => u[0]).join(', ')),
        call('GetTestUserResults', tests.map((t) => t.id).join(', ')),
        call('GetTestQuestionResults', tests[0].id),
      ]);
      [reports.userTest, reports.testUser, reports.testQuestion] = replies.map((reply) => (reply.error ? null : value(reply)));
      const scoreColumn = reports.userTest?.fields.indexOf('Score') ?? -1;
      if (scoreColumn >= 0) scores = reports.userTest.rows.map((row) => row[scoreColumn]).filter((s) => typeof s === 'number');
    }
    send(r.response, 200, pages.adminPage(teacher(r), { web: config.web, reports, scores }));
  }

  async function adminCsv(r, member) {
    const tests = await admin.tests();
    const [usersReply] = await kelvo.call([call('GetUsers', config.web)]);
    const users = isPlaceholder(value(usersReply)) ? [] : value(usersReply);
    const query = { GetUserTestResults: { ids: users.map((u) => u[0]).join(',') },
      GetTestUserResults: { ids: tests.map((t) => t.id).join(',') },
      GetTestQuestionResults: { test: String(tests[0]?.id ?? 0) } }[member];
    if (!query) throw new HttpError(404, 'No such report.');
    const upstream = await kelvo.reportCsv(member, query);
    if (upstream.status !== 200) {
      upstream.stream.resume();
      throw new HttpError(502, 'The report could not be made.');
    }
    r.response.writeHead(200, { 'content-type': 'text/csv; charset=utf-8', 'cache-control': 'no-store',
      'content-disposition': `attachment; filename="${member}.csv"` });
    upstream.stream.pipe(r.response);
  }

  const admin = adminRoutes({
    kelvo, config, readForm, send, redirect, HttpError, questionSource, questionFrame: pages.questionFrame,
  });

  const statics = new Map();
  async function staticFile(r, name) {
    const types = { 'site.css': 'text/css; charset=utf-8', 'site.js': 'text/javascript; charset=utf-8' };
    if (!types[name]) throw new HttpError(404, 'Not found.');
    if (!statics.has(name)) statics.set(name, await readFile(join(here, 'public', name)));
    r.response.writeHead(200, { 'content-type': types[name], 'cache-control': 'public, max-age=300' });
    r.response.end(statics.get(name));
  }

  async function route(request, response) {
    const url = new URL(request.url, 'http://site');
    const r = new Request(config, request, response);
    const post = request.method === 'POST';
    const path = url.pathname;
    if (!post && request.method !== 'GET') throw new HttpError(405, 'Method not allowed.');
    let m;
    if ((m = path.match(/^\/static\/([\w.-]+)$/)) && !post) return staticFile(r, m[1]);
    if (path === '/' && !post) return student(r) ? redirect(response, '/tests') : send(response, 200, pages.loginPage(r.csrf));
    if (path === '/login' && post) return login(r);
    if (path === '/tests' && !post) return testsPage(r);
    if ((m = path.match(/^\/test\/(\d{1,10})$/)) && !post) return testPage(r, positiveId(m[1]));
    if ((m = path.match(/^\/test\/(\d{1,10})\/file\/([^/]{1,121})$/)) && !post) return testFile(r, positiveId(m[1]), decodeURIComponent(m[2]));
    if ((m = path.match(/^\/submit\/(\d{1,10})$/)) && post) return submit(r, positiveId(m[1]));
    if ((m = path.match(/^\/result\/(\d{1,10})$/)) && !post) return resultPage(r, positiveId(m[1]));
    if ((m = path.match(/^\/review\/(\d{1,10})$/)) && !post) return reviewPage(r, positiveId(m[1]));
    if (path === '/logout') {
      r.setSession({ n: randomBytes(18).toString('base64url') });
      return redirect(response, '/');
    }
    if (path === '/admin/login' && post) return adminLogin(r);
    if (path.startsWith('/admin')) {
      if (!teacher(r)) return send(response, 200, pages.adminLoginPage(r.csrf));
      if (path === '/admin/logout') {
        r.setSession({ n: randomBytes(18).toString('base64url') });
        return redirect(response, '/admin');
      }
      if (path === '/admin/load' && post) {
        r.checkCsrf(await readForm(request));
        const loaded = await loadWeb(kelvo, config.manifest);
        return admin.resultsPage(r, new URL('/admin', 'http://site'), loaded.message);
      }
      if (path === '/admin/reports' && !post) return adminReports(r);
      const csv = path.match(/^\/admin\/csv\/(\w+)$/);
      if (csv && !post) return adminCsv(r, csv[1]);
      if (await admin.route(r, url, post)) return;
    }
    throw new HttpError(404, 'Not found.');
  }

  // The first teacher account (login "admin") from QUIZ_ADMIN_PASSWORD, when there is none yet;
  // AddUser stores its password hashed.
  async function ensureTeacher(password) {
    if (!password) return;
    const [users] = await kelvo.call([call('GetUsers', config.teacherWeb)]);
    const rows = value(users);
    if (!isPlaceholder(rows) && rows.some((row) => row[1] === 'admin')) return;
    const [added] = await kelvo.call([call('AddUser', 'admin', password, config.teacherWeb)]);
    if (value(added) !== 'True') throw new Error('the first teacher account could not be made');
  }

  return { route, ensureTeacher };
}

export async function startSite(port = Number(process.env.PORT ?? 3000), host = process.env.HOST ?? '127.0.0.1', config = makeConfig()) {
  const site = makeSite(config);
  // The data service may start after the site: the first teacher account is made once it answers.
  const teacherReady = (async () => {
    for (let delay = 250; ; delay = Math.min(delay * 2, 5000)) {
      try {
        return await site.ensureTeacher(process.env.QUIZ_ADMIN_PASSWORD);
      } catch (error) {
        console.error(`quiz-site: the first teacher account is not made yet: ${error.message}`);
        await new Promise((done) => setTimeout(done, delay).unref());
      }
    }
  })();
  await Promise.race([teacherReady, new Promise((done) => setTimeout(done, 5000).unref())]);
  const server = createServer(async (request, response) => {
    response.setHeader('content-security-policy',
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; frame-src 'self'; form-action 'self'; base-uri 'self'; frame-ancestors 'self'");
    response.setHeader('x-content-type-options', 'nosniff');
    response.setHeader('referrer-policy', 'no-referrer');
    try {
      await site.route(request, response);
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
  // A connection that sends nothing is not covered by the two timeouts above: without this it
  // would be held for good (a browser opens such connections ahead of need).
  server.timeout = 60000;
  // The connections that have not carried a request yet, for a prompt stop.
  server.unused = new Set();
  server.on('connection', (socket) => {
    server.unused.add(socket);
    socket.once('close', () => server.unused.delete(socket));
  });
  server.on('request', (request) => server.unused.delete(request.socket));
  return new Promise((done) => server.listen(port, host, () => done(server)));
}

// Stops taking connections; requests under way finish (cut off after the request time at the
// latest). Idle kept-alive connections and ones that never carried a request are closed now,
// so a browser's spare connection does not hold the stop up.
export function stopSite(server, stopped) {
  server.close(stopped);
  server.closeIdleConnections();
  for (const socket of server.unused) socket.destroy();
  setTimeout(() => server.closeAllConnections(), server.requestTimeout).unref();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = await startSite();
  const { address, port } = server.address();
  console.log(JSON.stringify({ listening: `${address}:${port}` }));
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => stopSite(server, () => process.exit(0)));
}
