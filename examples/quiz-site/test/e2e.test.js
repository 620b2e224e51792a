// End to end in a real browser: the administrator loads the sample web, students log in, take
// the test, see their score and review it; the reports and their CSV show their attempts; no
// page a student receives before submitting says which answers are correct.
//   KELVO_BIN=../../build/kelvo SCREENSHOT_DIR=../../build/quiz-site-screenshots node --test test/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('..', import.meta.url));
const kelvoBin = resolve(process.env.KELVO_BIN ?? join(here, '../../build/kelvo'));
const shots = resolve(process.env.SCREENSHOT_DIR ?? join(here, '../../build/quiz-site-screenshots'));
const manifest = JSON.parse(readFileSync(join(here, 'sample-web/manifest.json'), 'utf8'));
const adminPassword = 'admin-pass-for-tests';
let folder, kelvo, site, siteUrl, browser;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'quiz-site-'));
  mkdirSync(shots, { recursive: true });
  execFileSync(kelvoBin, ['init', '--udl', join(folder, 'Kelvo.udl')]);
  kelvo = spawn(kelvoBin, ['serve', '--udl', join(folder, 'Kelvo.udl'), '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const lines = createInterface({ input: kelvo.stderr });
  const listening = await new Promise((done, fail) => {
    lines.on('line', (line) => line.includes('listening') && done(JSON.parse(line).listening));
    kelvo.on('exit', () => fail(new Error('kelvo serve stopped')));
  });
  Object.assign(process.env, { KELVO_URL: `http://${listening}`, QUIZ_ADMIN_PASSWORD: adminPassword });
  const { startSite } = await import('../server.js');
  site = await startSite(0);
  siteUrl = `http://127.0.0.1:${site.address().port}`;
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  site?.close();
  site?.closeAllConnections();
  if (kelvo) {
    kelvo.kill('SIGTERM');
    await new Promise((done) => kelvo.once('exit', done));
  }
  rmSync(folder, { recursive: true, force: true });
});

const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });

// Every page body a student's browser receives, in order.
function recordPages(page) {
  const received = [];
  page.on('response', async (response) => {
    try { received.push({ url: response.url(), body: await response.text() }); } catch { /* a redirect has no body */ }
  });
  return received;
}

async function logIn(page, login, password) {
  await page.goto(siteUrl + '/');
  await page.fill('input[name=login]', login);
  await page.fill('input[name=password]', password);
  await page.click('button[type=submit]');
}

// Chooses, for each question in order, the answer number given (the sample's q1..q3).
async function answer(page, numbers) {
  const groups = await page.$$eval('fieldset.question input[type=radio]', (inputs) => [...new Set(inputs.map((i) => i.name))]);
  assert.equal(groups.length, numbers.length);
  for (let i = 0; i < groups.length; i++) await page.check(`input[name=${groups[i]}][value="${numbers[i]}"]`);
}

test('a whole attempt, the reports and the CSV', async () => {
  const admin = await browser.newPage();
  await admin.goto(siteUrl + '/admin');
  await admin.fill('input[name=password]', adminPassword);
  await admin.click('button[type=submit]');
  await admin.click('text=Load the sample web');
  await admin.waitForSelector('text=Loaded 1 test(s) and 2 user(s).');
  await shot(admin, '1-admin-loaded');

  const ann = await browser.newPage();
  const annPages = recordPages(ann);
  await logIn(ann, 'ann', 'not-her-password');
  assert.match(await ann.textContent('[role=alert]'), /Wrong login or password/);
  await shot(ann, '2-login-wrong-password');
  await logIn(ann, 'ann', manifest.users[0].password);
  await ann.waitForURL('**/test');
  assert.equal(await ann.locator('iframe').count(), 3);
  const firstFrame = ann.frameLocator('iframe').first();
  assert.match(await firstFrame.locator('body').textContent(), /closest to the Sun/);
  await shot(ann, '3-test-page');
  // Right, wrong, right: 2 of 3 correct.
  const correct = manifest.tests[0].questions.map((q) => q.correct);
  await answer(ann, [correct[0], correct[1] === 1 ? 2 : 1, correct[2]]);
  const beforeSubmit = annPages.length;
  await ann.click('text=Submit my answers');
  await ann.waitForSelector('#score');
  assert.match(await ann.textContent('#score'), /67%/);
  assert.match(await ann.textContent('#correct'), /2\s*of 3/);
  await shot(ann, '4-result');

  // Nothing the browser got before the sheet was saved tells which answer is correct: the
  // service's typed values never reach it, and every question offers the same plain numbers.
  for (const { url, body } of annPages.slice(0, beforeSubmit)) {
    assert.doesNotMatch(body, /"vt"|correct answer|\bCorrect\b|answer number/i, url);
    for (const value of body.matchAll(/type="radio" name="q\d+" value="([^"]*)"/g)) assert.match(value[1], /^[1-9]$/, url);
  }

  await ann.click('text=Review my answers');
  await ann.waitForSelector('text=Your answer was right');
  assert.equal(await ann.locator('text=Your answer was wrong').count(), 1);
  assert.match(await ann.textContent('body'), /The correct answer is answer number 4/);
  await shot(ann, '5-review');

  await ann.goto(siteUrl + '/logout');
  await logIn(ann, 'ann', manifest.users[0].password);
  await ann.waitForSelector('text=cannot be taken again');
  await shot(ann, '6-cannot-retake');
  await ann.goto(siteUrl + '/test');
  assert.doesNotMatch(new URL(ann.url()).pathname, /\/test$/, 'the test page is not shown again');

  const bob = await browser.newPage();
  await logIn(bob, 'bob', manifest.users[1].password);
  await bob.waitForURL('**/test');
  await answer(bob, correct);
  await bob.click('text=Submit my answers');
  assert.match(await bob.textContent('#score'), /100%/);

  await admin.goto(siteUrl + '/admin');
  const byUser = await admin.textContent('#test-user');
  assert.match(byUser, /ann/);
  assert.match(byUser, /bob/);
  assert.match(await admin.textContent('#user-test'), /solar\/q1\.htm:1/);
  assert.equal(await admin.locator('#histogram rect').count(), 10);
  await shot(admin, '7-admin-results');

  const [download] = await Promise.all([admin.waitForEvent('download'), admin.click('a[href="/admin/csv/GetTestUserResults"]')]);
  const csv = readFileSync(await download.path(), 'utf8');
  assert.match(csv, /^Login,/);
  assert.match(csv, /\r\nann,/);
  assert.match(csv, /\r\nbob,/);
});

test('texts from the data service are shown as text, never as markup', async () => {
  const hostile = '<img src=x onerror="window.hit=1">';
  const { Kelvo, call, value } = await import('../lib/kelvo.js');
  const service = new Kelvo(process.env.KELVO_URL);
  assert.ok(value((await service.call([call('AddTest', hostile, true, true, 'odd', 0, false, manifest.web)]))[0]) > 0);
  const page = await browser.newPage();
  await page.goto(siteUrl + '/');
  assert.ok((await page.locator('select[name=test] option').allTextContents()).includes(hostile));
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.hit), undefined);
});
