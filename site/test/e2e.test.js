// The site in a real browser, journey by journey: the teacher loads the sample web (twice),
// students log in, see their own tests, take one with progress and a confirmation, see the
// result at its own address and review every question; one attempt per no-retake test
// whatever the number of browsers; answers kept across a site restart, an ended session and
// two site processes; login throttling; files served from the test's folder only; a phone
// width and axe-core on every page.
//   KELVO_BIN=../build/kelvo SCREENSHOT_DIR=../build/site-screenshots node --test test/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { call } from '../lib/kelvo.js';
import { World, manifest, adminPassword, shot, axeViolations, logIn, answer, submitTest } from './harness.js';

const world = new World();
let site;
// Every page a test visited, for the accessibility and phone-width pass at the end.
const visited = new Set();
const correct = manifest.tests[0].questions.map((q) => q.correct);
const wrong = correct.map((c) => (c === 1 ? 2 : 1));

before(async () => {
  await world.start();
  site = await world.startSite();
});

after(() => world.stop());

async function newPage(options = {}) {
  const context = await world.browser.newContext(options);
  const page = await context.newPage();
  page.on('load', () => visited.add(new URL(page.url()).pathname));
  return page;
}

async function teacherLogIn(page) {
  await page.goto(site.url + '/admin');
  await page.fill('input[name=login]', 'admin');
  await page.fill('input[name=password]', adminPassword);
  await page.click('button[type=submit]');
}

test('loading the sample web twice adds nothing the second time, and says so', async () => {
  const admin = await newPage();
  await teacherLogIn(admin);
  await admin.click('text=Load the sample web');
  await admin.waitForSelector('text=Loaded 1 test(s) and 2 user(s)');
  await admin.click('text=Load the sample web');
  await admin.waitForSelector('text=Nothing to load');
  await shot(admin, '01-admin-loaded-twice');
  const [tests] = await world.calls(call('GetTests', manifest.web));
  assert.equal(tests.length, 1);
  const [questions] = await world.calls(call('GetQuestionsForTest', tests[0][0]));
  assert.equal(questions.length, 3);
  await admin.context().close();
});

test('a student logs in first and sees only the tests assigned to them, with their states', async () => {
  await world.calls(call('AddTest', 'Not for ann', true, true, 'other', 0, false, manifest.web));
  const ann = await newPage();
  await logIn(ann, site.url, 'ann', 'not-her-password');
  assert.match(await ann.textContent('[role=alert]'), /Wrong login or password/);
  assert.equal(await ann.locator('select').count(), 0, 'no test is chosen at login');
  await shot(ann, '02-login-wrong-password');
  await logIn(ann, site.url, 'ann', manifest.users[0].password);
  await ann.waitForURL('**/tests');
  const body = await ann.textContent('main');
  assert.match(body, /Sample test: the solar system/);
  assert.match(body, /Not taken/);
  assert.doesNotMatch(body, /Not for ann/);
  await shot(ann, '03-my-tests');
  await ann.context().close();
});

test('a whole attempt: progress, confirmation naming the unanswered, result at its own address, full review', async () => {
  const ann = await newPage();
  const received = [];
  ann.on('response', async (response) => {
    try { received.push({ url: response.url(), body: await response.text() }); } catch { /* a redirect has no body */ }
  });
  await logIn(ann, site.url, 'ann', manifest.users[0].password);
  await ann.click('text=Take Sample test');
  await ann.waitForURL(/\/test\/\d+$/);
  const testUrl = ann.url();
  assert.equal(await ann.locator('iframe.page').count(), 3);
  assert.match(await ann.frameLocator('iframe[title="Question 1"]').locator('body').textContent(), /closest to the Sun/);
  // The question page's image comes from the test's folder and is drawn.
  const image = ann.frameLocator('iframe[title="Question 2"]').locator('img');
  await image.waitFor();
  assert.ok(await image.evaluate((img) => img.complete && img.naturalWidth > 0), 'the image in a question page loads');
  // Frames are sized to their content: nothing inside scrolls.
  for (const frame of await ann.locator('iframe.page').all()) {
    const [inner, outer] = await frame.evaluate((f) => [f.contentDocument.documentElement.scrollHeight, f.clientHeight]);
    assert.ok(outer >= inner, `frame ${outer}px holds its ${inner}px of content`);
  }
  // Answer targets are large and labelled.
  const label = ann.locator('.answers label').first();
  const box = await label.boundingBox();
  assert.ok(box.height >= 44 && box.width >= 44, `an answer's target is ${box.width}x${box.height}`);
  assert.match(await label.textContent(), /Answer 1 to question 1/);

  // One question per page, with Previous/Next and the map.
  await ann.click('#mode');
  assert.equal(await ann.locator('fieldset.question:visible').count(), 1);
  await ann.click('text=Next');
  assert.equal(await ann.locator('fieldset.question:visible').getAttribute('data-number'), '2');
  await shot(ann, '04-one-per-page');
  await ann.click('#mode');

  // Right, wrong, and the third left unanswered.
  await answer(ann, [correct[0], wrong[1], 0]);
  assert.equal(await ann.textContent('#progress'), '2 of 3 answered');
  await shot(ann, '05-test-page');
  // Answers survive a reload, kept in the browser.
  await ann.reload();
  assert.equal(await ann.textContent('#progress'), '2 of 3 answered');
  await ann.click('#submit');
  assert.match(await ann.textContent('#confirm-text'), /not answered question 3\b/);
  await shot(ann, '06-confirm');
  const beforeSubmit = received.length;
  await ann.click('button[name=confirmed]');
  await ann.waitForURL(/\/result\/\d+$/);
  const resultUrl = ann.url();
  assert.match(await ann.textContent('#score'), /33%/);
  assert.match(await ann.textContent('#correct'), /1\s*of 3/);
  await shot(ann, '07-result');

  // Nothing the browser got before the sheet was stored tells which answer is correct.
  for (const { url, body } of received.slice(0, beforeSubmit)) {
    assert.doesNotMatch(body, /"vt"|correct answer|\bCorrect\b|answer number/i, url);
  }
  // The result page reloads, survives Back and opens in a second tab.
  await ann.reload();
  assert.match(await ann.textContent('#score'), /33%/);
  await ann.goBack();
  await ann.goForward();
  assert.equal(ann.url(), resultUrl);
  const tab = await ann.context().newPage();
  await tab.goto(resultUrl);
  assert.match(await tab.textContent('#score'), /33%/);
  // The test page now says it was taken, and the answers kept in the browser are gone.
  await tab.goto(testUrl);
  await tab.waitForSelector('text=cannot be taken again');
  assert.equal(await tab.evaluate(() => window.localStorage.length), 0);

  await ann.click('text=Review my answers');
  await ann.waitForURL(/\/review\/\d+$/);
  const sections = await ann.locator('main section.question').allTextContents();
  assert.equal(sections.length, 3);
  assert.match(sections[0], /Question 1[\s\S]*answer 2, right[\s\S]*correct answer is answer 2/);
  assert.match(sections[1], /Question 2[\s\S]*answer 1, wrong[\s\S]*correct answer is answer 4/);
  assert.match(sections[2], /Question 3[\s\S]*Not answered[\s\S]*correct answer is answer 1/);
  await shot(ann, '08-review');
  await ann.context().close();
});

test('a blank attempt is reviewed with every question shown as unanswered', async () => {
  const eve = await world.student('eve');
  const page = await newPage();
  await logIn(page, site.url, eve.login, eve.password);
  await page.goto(`${site.url}/test/${eve.test}`);
  assert.match(await submitTest(page), /not answered questions 1, 2, 3/);
  await page.waitForURL(/\/result\//);
  assert.match(await page.textContent('#score'), /0%/);
  await page.click('text=Review my answers');
  const sections = await page.locator('main section.question').allTextContents();
  assert.deepEqual(sections.map((s) => /Not answered/.test(s)), [true, true, true]);
  assert.deepEqual(sections.map((s) => s.match(/Question (\d)/)[1]), ['1', '2', '3']);
  await shot(page, '09-review-blank');
  await page.context().close();
});

test('two browsers submitting one no-retake test at once store one attempt', async () => {
  const carl = await world.student('carl');
  const first = await newPage();
  const second = await newPage();
  for (const page of [first, second]) {
    await logIn(page, site.url, carl.login, carl.password);
    await page.goto(`${site.url}/test/${carl.test}`);
  }
  await answer(first, correct);
  await answer(second, wrong);
  for (const page of [first, second]) await page.click('#submit');
  await Promise.all([first, second].map((page) => page.click('button[name=confirmed]')));
  await Promise.all([first, second].map((page) => page.waitForURL(/\/(result|submit)\/\d+$/)));
  const outcomes = await Promise.all([first, second].map(async (page) => (/\/result\//.test(page.url()) ? (await page.textContent('#score')).match(/(\d+)%/)[1] : await page.textContent('main'))));
  const results = outcomes.filter((o) => /^\d+$/.test(o));
  assert.equal(results.length, 1, outcomes.join(' | '));
  assert.match(outcomes.find((o) => !/^\d+$/.test(o)), /already, and it cannot be taken again/);
  await shot(results[0] === outcomes[0] ? second : first, '10-already-taken');
  const [rows] = await world.calls(call('GetUserTests', carl.id));
  assert.equal(String(rows[0][2]), results[0], 'the stored score is the one the winning browser was shown');
  await first.context().close();
  await second.context().close();
});

test('answers are kept across a site restart and an ended session', async () => {
  const dave = await world.student('dave');
  const page = await newPage();
  await logIn(page, site.url, dave.login, dave.password);
  await page.goto(`${site.url}/test/${dave.test}`);
  await answer(page, [correct[0], correct[1], 0]);
  // The site restarts on its port: the sealed session and the stored answers carry on.
  const port = site.port;
  await world.stopSite(site);
  site = await world.startSite(port);
  await page.reload();
  assert.equal(await page.textContent('#progress'), '2 of 3 answered');
  await answer(page, [0, 0, correct[2]]);
  // The session ends (its cookie is gone) before the answers are sent: nothing is lost.
  await page.context().clearCookies();
  await submitTest(page);
  await page.waitForSelector('text=Your session has ended');
  await shot(page, '11-session-ended');
  await page.evaluate(() => window.localStorage.clear());  // only the posted answers are left
  await page.fill('input[name=login]', dave.login);
  await page.fill('input[name=password]', dave.password);
  await page.click('button[type=submit]');
  await page.waitForURL(/\/test\/\d+$/);
  assert.equal(await page.textContent('#progress'), '3 of 3 answered', 'the posted answers are selected again');
  await submitTest(page);
  await page.waitForURL(/\/result\//);
  assert.match(await page.textContent('#score'), /100%/);
  await page.context().close();
});

test('a site stops while a connection that never sent a request is open, as a browser\'s spare one', async () => {
  const extra = await world.startSite();
  const spare = connect(extra.port, '127.0.0.1');
  await new Promise((done, fail) => spare.once('connect', done).once('error', fail));
  const closed = new Promise((done) => spare.once('close', done));
  // Without the prompt stop the process waits for that connection for more than a minute and a
  // half; 20 s is the bound on a stop here, not a speed figure.
  const stopped = world.stopSite(extra).then(() => 'stopped');
  const limit = new Promise((done) => setTimeout(done, 20000, 'still running').unref());
  assert.equal(await Promise.race([stopped, limit]), 'stopped');
  await closed;
  // The other site goes on serving.
  assert.equal((await fetch(site.url + '/')).status, 200);
});

test('one student\'s pages served by two site processes in any mix', async () => {
  const other = await world.startSite();
  const fay = await world.student('fay');
  const page = await newPage();
  await logIn(page, site.url, fay.login, fay.password);
  await page.goto(`${other.url}/test/${fay.test}`);
  await answer(page, correct);
  await submitTest(page);
  await page.waitForURL(/\/result\//);
  await page.goto(`${site.url}/result/${fay.test}`);
  assert.match(await page.textContent('#score'), /100%/);
  await page.goto(`${other.url}/review/${fay.test}`);
  assert.equal(await page.locator('text=right.').count(), 3);
  await world.stopSite(other);
  await page.context().close();
});

test('wrong passwords slow the next tries of that login, and the real user gets in after the wait', async () => {
  const gus = await world.student('gus');
  const tryLogin = async (password) => {
    const page = await fetch(site.url + '/');
    const cookies = page.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
    const csrf = (await page.text()).match(/name="csrf" value="([^"]+)"/)[1];
    return fetch(site.url + '/login', {
      method: 'POST', redirect: 'manual', headers: { cookie: cookies, 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ csrf, login: gus.login, password }),
    });
  };
  for (let i = 0; i < 3; i++) assert.equal((await tryLogin('wrong')).status, 200);
  const held = await tryLogin(gus.password);
  assert.equal(held.status, 429);
  assert.ok(Number(held.headers.get('retry-after')) >= 1);
  await new Promise((done) => setTimeout(done, Number(held.headers.get('retry-after')) * 1000 + 100));
  assert.equal((await tryLogin(gus.password)).status, 303, 'no lock-out once the delay has passed');
});

test('files are served from the test\'s own folder only', async () => {
  const page = await newPage();
  await logIn(page, site.url, 'bob', manifest.users[1].password);
  await page.waitForURL('**/tests');
  const id = await world.sampleTest();
  const status = async (path) => (await page.request.get(`${site.url}/test/${id}/file/${path}`)).status();
  assert.equal(await status('storm.png'), 200);
  for (const path of ['..%2F..%2Fmanifest.json', '..%2Fsolar%2Fq1.htm', 'q1.htm', '.hidden.png', '%2Fetc%2Fpasswd'])
    assert.equal(await status(path), 404, path);
  await page.context().close();
});

test('texts from the data service are shown as text, never as markup', async () => {
  const hostile = '<img src=x onerror="window.hit=1">';
  const hal = await world.student('hal');
  const [id] = await world.calls(call('AddTest', hostile, true, true, 'odd', 0, false, manifest.web));
  await world.calls(call('AssignTestsToUsers', String(id), String(hal.id)));
  const page = await newPage();
  await logIn(page, site.url, hal.login, hal.password);
  await page.waitForURL('**/tests');
  assert.match(await page.textContent('main'), /<img src=x/);
  assert.equal(await page.locator('main img').count(), 0);
  assert.equal(await page.evaluate(() => window.hit), undefined);
  await page.context().close();
});

test('every page: no axe-core violation, no horizontal scrolling at 390 px, keyboard use', async () => {
  const ivy = await world.student('ivy');
  const phone = await newPage({ viewport: { width: 390, height: 844 }, bypassCSP: true });
  const teacher = await newPage({ viewport: { width: 390, height: 844 }, bypassCSP: true });
  const check = async (page, name) => {
    assert.deepEqual(await axeViolations(page), [], `${name}: axe-core`);
    await shot(page, `12-phone-${name}`);
    const [width, wide] = await page.evaluate(() => [document.documentElement.scrollWidth,
      [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > 390)
        .map((e) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}`).slice(0, 5)]);
    assert.ok(width <= 390, `${name}: ${width}px wide at 390 (${wide.join(', ')})`);
  };
  await phone.goto(site.url + '/');
  await check(phone, 'login');
  // Keyboard only: the login form, then the first test.
  await phone.keyboard.press('Tab');
  await phone.keyboard.type(ivy.login);
  await phone.keyboard.press('Tab');
  await phone.keyboard.type(ivy.password);
  await phone.keyboard.press('Enter');
  await phone.waitForURL('**/tests');
  await check(phone, 'tests');
  await phone.goto(`${site.url}/test/${ivy.test}`);
  await check(phone, 'test');
  await phone.focus(`fieldset.question input[type=radio]`);
  await phone.keyboard.press('ArrowDown');
  assert.equal(await phone.textContent('#progress'), '1 of 3 answered');
  await phone.click('#submit');
  await check(phone, 'confirm');
  await phone.click('button[name=confirmed]');
  await phone.waitForURL(/\/result\//);
  await check(phone, 'result');
  await phone.goto(`${site.url}/review/${ivy.test}`);
  await check(phone, 'review');
  await phone.goto(`${site.url}/test/${ivy.test}`);
  await check(phone, 'already-taken');
  await teacher.goto(site.url + '/admin');
  await check(teacher, 'teacher-login');
  await teacherLogIn(teacher);
  await teacher.waitForSelector('#histogram');
  await check(teacher, 'results');
  const sample = await world.sampleTest();
  for (const [path, name] of [['/admin/tests', 'admin-tests'], [`/admin/tests/${sample}`, 'admin-test-edit'], [`/admin/tests/${sample}/preview/q2.htm`, 'admin-preview'],
    ['/admin/users', 'admin-users'], ['/admin/reports', 'admin-reports']]) {
    await teacher.goto(site.url + path);
    await check(teacher, name);
  }
  // The histogram's labels stay inside the chart.
  const [chart, labels] = await teacher.evaluate(() => {
    const svg = document.querySelector('#histogram');
    return [svg.getBBox ? { h: svg.viewBox.baseVal.height } : null, [...svg.querySelectorAll('text')].map((t) => t.getBBox().y)];
  });
  assert.ok(labels.every((y) => y >= 0 && y <= chart.h), 'histogram labels inside');
  await phone.context().close();
  await teacher.context().close();
  assert.ok(visited.size > 0);
});

test('the reports and their CSV show the attempts', async () => {
  const admin = await newPage();
  await teacherLogIn(admin);
  await admin.goto(site.url + '/admin/reports');
  await admin.waitForSelector('#test-user');
  const byUser = await admin.textContent('#test-user');
  assert.match(byUser, /ann/);
  assert.match(await admin.textContent('#user-test'), /solar\/q1\.htm:1/);
  const [download] = await Promise.all([admin.waitForEvent('download'), admin.click('a[href="/admin/csv/GetTestUserResults"]')]);
  const csv = readFileSync(await download.path(), 'utf8');
  assert.match(csv, /^Login,/);
  assert.match(csv, /\r\nann,/);
  await admin.context().close();
});

test('the map goes to a question, and answers chosen before logging out come back after a new login', async () => {
  const jon = await world.student('jon');
  const page = await newPage();
  await logIn(page, site.url, jon.login, jon.password);
  await page.goto(`${site.url}/test/${jon.test}`);
  await page.click('#mode');
  await page.click('#map-nav button[data-go="2"]');
  assert.equal(await page.locator('fieldset.question:visible').getAttribute('data-number'), '3');
  assert.equal(await page.getAttribute('#map-nav button[data-go="2"]', 'aria-current'), 'true');
  await page.click('#mode');
  await answer(page, [correct[0], 0, wrong[2]]);
  assert.match(await page.getAttribute('#map-nav button[data-go="0"]', 'aria-label'), /Question 1, answered/);
  await page.click('text=Log out');
  await logIn(page, site.url, jon.login, jon.password);
  await page.goto(`${site.url}/test/${jon.test}`);
  assert.equal(await page.textContent('#progress'), '2 of 3 answered');
  assert.equal(await page.isChecked(`fieldset.question[data-number="1"] input[value="${correct[0]}"]`), true);
  assert.equal(await page.isChecked(`fieldset.question[data-number="3"] input[value="${wrong[2]}"]`), true);
  await page.context().close();
});

test('a taken test shows its score and date, review and retake as the test allows, and a retake is stored', async () => {
  const kit = await world.student('kit');
  // A second test on the same pages, in a folder of its own, that may be retaken but not reviewed.
  cpSync(join(world.webRoot, manifest.web, 'solar'), join(world.webRoot, manifest.web, 'practice'), { recursive: true });
  const [retakeId] = await world.calls(call('AddTest', 'Practice round', false, true, 'practice', 0, false, manifest.web));
  await world.calls(...manifest.tests[0].questions.map((q) => call('AddQuestion', manifest.web, 'practice', q.file, q.answers, q.correct)));
  await world.calls(call('AssignTestsToUsers', String(retakeId), String(kit.id)));
  const page = await newPage();
  await logIn(page, site.url, kit.login, kit.password);
  await page.goto(`${site.url}/test/${kit.test}`);
  await answer(page, correct);
  await submitTest(page);
  await page.waitForURL(/\/result\//);
  await page.goto(`${site.url}/tests`);
  const state = (id) => page.textContent(`li[data-test="${id}"] .state`);
  assert.match(await state(kit.test), /^Taken on \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d, score 100%; review available$/);
  assert.equal(await page.locator(`li[data-test="${kit.test}"] a`, { hasText: 'again' }).count(), 0, 'no retake of a no-retake test');
  assert.equal(await state(retakeId), 'Not taken');
  for (const [numbers, score] of [[wrong, '0'], [correct, '100']]) {
    await page.goto(`${site.url}/test/${retakeId}`);
    await answer(page, numbers);
    await submitTest(page);
    await page.waitForURL(/\/result\//);
    await page.goto(`${site.url}/tests`);
    assert.match(await state(retakeId), new RegExp(`^Taken on .*, score ${score}%; retake allowed$`));
    assert.equal(await page.locator(`li[data-test="${retakeId}"] a`, { hasText: 'Review' }).count(), 0, 'no review where the test allows none');
    assert.equal(await page.locator(`li[data-test="${retakeId}"] a`, { hasText: 'Take Practice round again' }).count(), 1);
  }
  await shot(page, '13-tests-taken-and-retake');
  await page.context().close();
});
