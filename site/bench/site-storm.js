// The start-of-exam storm through the site's own pages, as browsers would drive them but with
// no browser: each student has a cookie jar, fetches the login page and its style sheet and
// script, posts the login form with its token, follows the redirects, opens the test (and the
// image its question pages use), posts the answers, follows the redirect to the result and
// opens the review. Every page is checked: its status, and what it must show (the score each
// student's answers earn, the twenty questions reviewed right or wrong as answered).
// Prints p50/p99 per page and attempts per second.
//   node site-storm.js --url http://127.0.0.1:3000 --students 20000 --concurrency 200 --test ID
import { Agent, request } from 'node:http';
import { choiceOf, correctOf, expectedScore, login, password } from './site-storm-students.js';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const site = new URL(args.url ?? 'http://127.0.0.1:3000');
const students = Number(args.students ?? 20000);
const first = Number(args.first ?? 0);
const concurrency = Number(args.concurrency ?? 200);
const testId = Number(args.test);
const questions = Number(args.questions ?? 20);
const limitSeconds = Number(args['limit-seconds'] ?? 1200);
const agent = new Agent({ keepAlive: true, maxSockets: concurrency });

const times = new Map();  // page -> milliseconds of each request
const failures = [];
const scores = new Map();  // student -> score shown on the result page

class PageError extends Error {}

// One browser: its cookies, and requests that send them and keep what the site sets.
class Browser {
  constructor() { this.cookies = new Map(); }

  cookieHeader() { return [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; '); }

  keep(setCookie = []) {
    for (const line of setCookie) {
      const [pair, ...attributes] = line.split(';');
      const at = pair.indexOf('=');
      const name = pair.slice(0, at).trim();
      const expired = attributes.some((a) => /^\s*max-age=0\s*$/i.test(a));
      if (expired) this.cookies.delete(name);
      else this.cookies.set(name, pair.slice(at + 1).trim());
    }
  }

  // One request, timed under `page`; { status, location, body }.
  fetch(page, method, path, form) {
    const body = form ? new URLSearchParams(form).toString() : undefined;
    const started = performance.now();
    return new Promise((done, fail) => {
      const headers = { cookie: this.cookieHeader(), accept: 'text/html' };
      if (body !== undefined) Object.assign(headers, { 'content-type': 'application/x-www-form-urlencoded', 'content-length': Buffer.byteLength(body) });
      const outgoing = request({ host: site.hostname, port: site.port, method, path, headers, agent, timeout: 120000 }, (reply) => {
        const parts = [];
        reply.on('data', (part) => parts.push(part));
        reply.on('end', () => {
          let list = times.get(page);
          if (!list) times.set(page, (list = []));
          list.push(performance.now() - started);
          this.keep(reply.headers['set-cookie']);
          done({ status: reply.statusCode, location: reply.headers.location, body: Buffer.concat(parts).toString('utf8') });
        });
        reply.on('error', fail);
      });
      outgoing.on('timeout', () => outgoing.destroy(new PageError(`${page}: no answer in 120 s`)));
      outgoing.on('error', fail);
      outgoing.end(body);
    });
  }

  // A page that must answer 200.
  async page(page, path) {
    const reply = await this.fetch(page, 'GET', path);
    if (reply.status !== 200) throw new PageError(`${page}: ${reply.status}`);
    return reply.body;
  }

  // A form post that must redirect (303) to `to`; the redirect is followed as a browser does.
  async post(page, path, form, to, nextPage) {
    const reply = await this.fetch(page, 'POST', path, form);
    if (reply.status !== 303 || reply.location !== to) throw new PageError(`${page}: ${reply.status} ${reply.location ?? reply.body.match(/<p[^>]*role="alert"[^>]*>([^<]*)/)?.[1] ?? reply.body.match(/<main>([\s\S]{0,200})/)?.[1] ?? ''}`);
    return this.page(nextPage, to);
  }
}

const field = (body, name) => body.match(new RegExp(`name="${name}" value="([^"]*)"`))?.[1];
const unescape = (text) => text.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

async function take(i) {
  const browser = new Browser();
  const loginPage = await browser.page('GET /', '/');
  // A browser fetches the page's style sheet and script once, then has them cached.
  await browser.page('GET /static/site.css', '/static/site.css');
  await browser.page('GET /static/site.js', '/static/site.js');
  const tests = await browser.post('POST /login', '/login', { csrf: field(loginPage, 'csrf'), login: login(i), password: password(i) }, '/tests', 'GET /tests');
  if (!tests.includes(`href="/test/${testId}"`)) throw new PageError('GET /tests: the test is not offered');
  const testPage = await browser.page('GET /test/<id>', `/test/${testId}`);
  const names = [...testPage.matchAll(/<fieldset class="question"[^>]*data-name="(q\d+)"/g)].map((m) => m[1]);
  if (names.length !== questions) throw new PageError(`GET /test/<id>: ${names.length} questions`);
  // The question pages (in frames) use one image of the test's folder.
  await browser.page('GET /test/<id>/file/figure.png', `/test/${testId}/file/figure.png`);
  const form = { csrf: field(testPage, 'csrf'), sheet: unescape(field(testPage, 'sheet')), confirmed: '1' };
  names.forEach((name, j) => { if (choiceOf(i, j)) form[name] = String(choiceOf(i, j)); });
  const result = await browser.post('POST /submit/<id>', `/submit/${testId}`, form, `/result/${testId}`, 'GET /result/<id>');
  const expected = expectedScore(i, questions);
  const shown = Number(result.match(/id="score">Score: <strong>(\d+)%/)?.[1]);
  if (shown !== expected.score || !result.includes(`<strong>${expected.right}</strong> of ${questions}`)) throw new PageError(`GET /result/<id>: ${shown}% shown, ${expected.score}% earned`);
  scores.set(i, shown);
  const review = await browser.page('GET /review/<id>', `/review/${testId}`);
  const verdicts = [...review.matchAll(/<p class="(?:ok|error)">([^<]*)<\/p>/g)].map((m) => m[1]);
  const wanted = Array.from({ length: questions }, (_, j) => {
    const c = choiceOf(i, j);
    return c ? `Your answer: answer ${c}, ${c === correctOf(j) ? 'right' : 'wrong'}.` : 'Not answered.';
  });
  if (verdicts.join('|') !== wanted.join('|')) throw new PageError('GET /review/<id>: the review does not show the answers given');
}

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : null);

const started = performance.now();
const cpuStarted = process.cpuUsage();
let cursor = first;
let done = 0;
const progress = setInterval(() => console.error(`${((performance.now() - started) / 1000).toFixed(0)} s: ${done} attempts, ${failures.length} failed`), 30000);
await Promise.all(Array.from({ length: concurrency }, async () => {
  while (cursor < first + students && performance.now() - started < limitSeconds * 1000) {
    const i = cursor++;
    try {
      await take(i);
    } catch (error) {
      failures.push(`${login(i)}: ${error.message}`);
    }
    done += 1;
  }
}));
clearInterval(progress);
const seconds = (performance.now() - started) / 1000;
const cpu = process.cpuUsage(cpuStarted);
const pages = {};
for (const [page, list] of times) {
  list.sort((a, b) => a - b);
  pages[page] = { requests: list.length, p50: +percentile(list, 50).toFixed(1), p99: +percentile(list, 99).toFixed(1) };
}
console.log(JSON.stringify({
  students, concurrency, questions, seconds: +seconds.toFixed(1), attemptsPerSecond: +(done / seconds).toFixed(1),
  attempted: done, resultsShown: scores.size, failedStudents: failures.length, firstFailures: failures.slice(0, 10),
  generatorCpuSeconds: +((cpu.user + cpu.system) / 1e6).toFixed(1), ms: pages,
}, null, 1));
process.exit(failures.length || done !== students ? 1 : 0);
