// What the browser tests run against: a fresh database, one `kelvo serve`, site processes
// started and stopped as a deployment would (same secret), and Debian's chromium.
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Kelvo, call, value } from '../lib/kelvo.js';

export const here = fileURLToPath(new URL('..', import.meta.url));
export const kelvoBin = resolve(process.env.KELVO_BIN ?? join(here, '../build/kelvo'));
export const shots = resolve(process.env.SCREENSHOT_DIR ?? join(here, '../build/site-screenshots'));
export const manifest = JSON.parse(readFileSync(join(here, 'sample-web/manifest.json'), 'utf8'));
export const adminPassword = 'admin-pass-for-tests';
const secret = 'a-site-secret-for-the-browser-tests-0123456789';
const axeSource = readFileSync(join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');

// The first line of `stream` holding "listening", parsed.
function listening(child, stream) {
  const lines = createInterface({ input: stream });
  return new Promise((done, fail) => {
    lines.on('line', (line) => line.includes('listening') && done(JSON.parse(line).listening));
    child.on('exit', () => fail(new Error('the process stopped before it listened')));
  });
}

async function stop(child) {
  if (child.exitCode !== null) return;
  child.kill('SIGTERM');
  await new Promise((done) => child.once('exit', done));
}

export class World {
  async start() {
    this.folder = mkdtempSync(join(tmpdir(), 'quiz-site-'));
    // The web's folders are a copy, so what the teachers' pages write stays out of the sources.
    this.webRoot = join(this.folder, 'web');
    cpSync(join(here, 'sample-web'), this.webRoot, { recursive: true });
    mkdirSync(shots, { recursive: true });
    execFileSync(kelvoBin, ['init', '--udl', join(this.folder, 'Kelvo.udl')]);
    this.kelvoProcess = spawn(kelvoBin, ['serve', '--udl', join(this.folder, 'Kelvo.udl'), '--listen', '127.0.0.1:0'],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    this.kelvoUrl = `http://${await listening(this.kelvoProcess, this.kelvoProcess.stderr)}`;
    this.kelvo = new Kelvo(this.kelvoUrl);
    this.sites = [];
    this.browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
  }

  // A site process; `port` 0 takes a free one (a restart passes the old one).
  async startSite(port = 0) {
    const child = spawn(process.execPath, [join(here, 'server.js')], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, KELVO_URL: this.kelvoUrl, QUIZ_SECRET: secret, QUIZ_ADMIN_PASSWORD: adminPassword, QUIZ_WEB_ROOT: this.webRoot, PORT: String(port), HOST: '127.0.0.1' },
    });
    const address = await listening(child, child.stdout);
    const site = { child, url: `http://${address}`, port: Number(address.split(':')[1]) };
    this.sites.push(site);
    return site;
  }

  async stopSite(site) {
    await stop(site.child);
    this.sites = this.sites.filter((s) => s !== site);
  }

  async stop() {
    await this.browser?.close();
    for (const site of this.sites) await stop(site.child);
    if (this.kelvoProcess) await stop(this.kelvoProcess);
    rmSync(this.folder, { recursive: true, force: true });
  }

  async calls(...list) {
    return (await this.kelvo.call(list)).map(value);
  }

  // A student of the sample web assigned the sample test (no retake); returns its login.
  async student(login) {
    const sample = await this.sampleTest();
    const [added] = await this.calls(call('AddUser', login, `${login}-pw`, manifest.web));
    if (added !== 'True') throw new Error(`AddUser ${login}`);
    const [users] = await this.calls(call('GetUsers', manifest.web));
    const id = users.find((row) => row[1] === login)[0];
    await this.calls(call('AssignTestsToUsers', String(sample), String(id)));
    return { login, password: `${login}-pw`, id, test: sample };
  }

  // The ID of the sample web's test.
  async sampleTest() {
    const [tests] = await this.calls(call('GetTests', manifest.web));
    return tests.find((row) => row[4] === manifest.tests[0].folder)[0];
  }
}

export const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });

// axe-core on the page as it stands: every violation at any impact, by rule and target. The
// question pages inside the frames are the authors' own and are not checked.
export async function axeViolations(page) {
  await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(async () => window.axe.run(document, { resultTypes: ['violations'], iframes: false }));
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join('; ')}`);
}

export async function logIn(page, url, login, password) {
  await page.goto(url + '/');
  await page.fill('input[name=login]', login);
  await page.fill('input[name=password]', password);
  await page.click('button[type=submit]');
}

// Chooses answer numbers[i] of question i (0 leaves it unanswered).
export async function answer(page, numbers) {
  const groups = await page.$$eval('fieldset.question', (sets) => sets.map((s) => s.getAttribute('data-name')));
  if (groups.length !== numbers.length) throw new Error(`${groups.length} questions, ${numbers.length} answers`);
  for (let i = 0; i < groups.length; i++) if (numbers[i]) await page.check(`input[name=${groups[i]}][value="${numbers[i]}"]`);
}

// Submits the test page through its confirmation; returns the confirmation's text.
export async function submitTest(page) {
  await page.click('#submit');
  const text = await page.textContent('#confirm-text');
  await page.click('button[name=confirmed]');
  return text;
}
