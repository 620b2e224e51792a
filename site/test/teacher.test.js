// The teachers' pages in a real browser: a test made with its questions (written in the site,
// previewed in the students' sandbox), users imported from CSV with a report of each row,
// assignments and resets, and the results of one test with "not taken" apart from 0, blank
// submissions counted, ISO 8601 dates on the page and in the CSV.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call } from '../lib/kelvo.js';
import { figure, statPlaces } from '../lib/admin-pages.js';
import { World, adminPassword, kelvoBin, shot, axeViolations, logIn, answer, submitTest } from './harness.js';

const world = new World();
let site, teacher;

before(async () => {
  await world.start();
  site = await world.startSite();
  teacher = await (await world.browser.newContext()).newPage();
  await teacher.goto(site.url + '/admin');
  await teacher.fill('input[name=login]', 'admin');
  await teacher.fill('input[name=password]', adminPassword);
  await teacher.click('button[type=submit]');
});

after(() => world.stop());

test('a teacher account is checked by the data service and throttled like students\'', async () => {
  const page = await (await world.browser.newContext()).newPage();
  await page.goto(site.url + '/admin');
  await page.fill('input[name=login]', 'admin');
  await page.fill('input[name=password]', 'not-the-password');
  await page.click('button[type=submit]');
  assert.match(await page.textContent('[role=alert]'), /Wrong login or password/);
  await page.context().close();
});

test('a test with two questions written in the site, previewed, and one removed', async () => {
  await teacher.goto(site.url + '/admin/tests');
  await teacher.fill('input[name=name]', 'Rivers');
  await teacher.fill('input[name=folder]', 'rivers');
  await teacher.click('text=Create the test');
  await teacher.waitForURL(/\/admin\/tests\/\d+$/);
  for (const [file, text, answers, correct] of [['r1.htm', 'Which river is longest?', 3, 2], ['r2.htm', 'Which river has the most water?', 2, 1], ['r3.htm', 'Spare question', 2, 1]]) {
    await teacher.fill('#new-question input[name=file]', file);
    await teacher.fill('#new-question textarea[name=source]', `<p>${text}</p>`);
    await teacher.fill('#new-question input[name=answers]', String(answers));
    await teacher.fill('#new-question input[name=correct]', String(correct));
    await teacher.click('text=Add the question');
    await teacher.waitForSelector(`text=Question "${file}" added.`);
  }
  await teacher.click('text=Remove r3.htm');
  await teacher.waitForSelector('text=Question "r3.htm" removed.');
  const list = await teacher.textContent('main ol');
  assert.match(list, /r1\.htm: 3 answers, answer 2 correct/);
  assert.match(list, /r2\.htm: 2 answers, answer 1 correct/);
  assert.doesNotMatch(list, /r3\.htm/);
  // A page name with a path in it is refused.
  await teacher.fill('#new-question input[name=file]', 'x.htm');
  await teacher.evaluate(() => { const f = document.querySelector('#new-question input[name=file]'); f.removeAttribute('pattern'); f.value = '../../escape.htm'; });
  await teacher.fill('#new-question textarea[name=source]', '<p>no</p>');
  await teacher.click('text=Add the question');
  assert.match(await teacher.textContent('[role=alert]'), /may hold only letters/);
  await shot(teacher, '21-teacher-test');
  await teacher.click('text=Preview r1.htm');
  assert.match(await teacher.frameLocator('iframe[title="Question 1"]').locator('body').textContent(), /longest/);
  assert.equal(await teacher.getAttribute('iframe', 'sandbox'), 'allow-same-origin');
});

test('users imported from CSV with a report of each row, assigned, and their results', async () => {
  await teacher.goto(site.url + '/admin/users');
  await teacher.fill('textarea[name=csv]', 'login,password\nkim,kim-secret-1\nlee,lee-secret-2\nkim,again-secret\n"mo, the second",mo-secret-3\nshort,pw\nnat,nat-secret-4\n');
  await teacher.click('button:has-text("Import")');
  await teacher.waitForSelector('#import-report');
  const report = await teacher.locator('#import-report tbody tr').allTextContents();
  assert.equal(report.length, 6);
  assert.match(report[0], /kim\s*added/);
  assert.match(report[2], /kim\s*exists already/);
  assert.match(report[3], /mo, the second\s*added/);
  assert.match(report[4], /short\s*refused: a password/);
  await shot(teacher, '22-teacher-import');
  // Assign Rivers to kim, lee, mo and nat.
  await teacher.check('label:has-text("Rivers") input');
  for (const login of ['kim', 'lee', 'mo, the second', 'nat']) await teacher.check(`label:text-is("${login}") input`);
  await teacher.click('text=Assign the tests to the users');
  await teacher.waitForSelector('text=The tests are assigned.');

  // kim answers both right, lee submits blank, mo answers both wrong, nat never takes it.
  for (const [login, password, numbers] of [['kim', 'kim-secret-1', [2, 1]], ['lee', 'lee-secret-2', [0, 0]], ['mo, the second', 'mo-secret-3', [1, 2]]]) {
    const page = await (await world.browser.newContext()).newPage();
    await logIn(page, site.url, login, password);
    await page.click('text=Take Rivers');
    await answer(page, numbers);
    await submitTest(page);
    await page.waitForURL(/\/result\//);
    await page.context().close();
  }
  await teacher.goto(site.url + '/admin');
  await teacher.selectOption('select[name=test]', { label: 'Rivers' });
  await teacher.click('text=Show the results');
  await teacher.waitForSelector('#results');
  assert.match(await teacher.textContent('#summary'), /4 assigned, 3 taken, 1 not taken, 1 submitted blank/);
  const rows = await teacher.locator('#results tbody tr').allTextContents();
  assert.equal(rows.length, 4, 'one row per student');
  assert.match(rows[0], /^kim100%\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
  assert.match(rows[1], /^lee0%\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dsubmitted blank$/);
  assert.match(rows[2], /^mo, the second0%/);
  assert.match(rows[3], /^natnot taken$/);
  // The histogram's labels stay inside the chart.
  const inside = await teacher.evaluate(() => {
    const svg = document.querySelector('#histogram');
    const height = svg.viewBox.baseVal.height;
    return [...svg.querySelectorAll('text')].every((t) => { const b = t.getBBox(); return b.y >= 0 && b.y + b.height <= height; });
  });
  assert.ok(inside);
  await shot(teacher, '23-teacher-results');
  const [download] = await Promise.all([teacher.waitForEvent('download'), teacher.click('text=Download these results as CSV')]);
  const csv = readFileSync(await download.path(), 'utf8').split('\r\n');
  assert.equal(csv[0], 'Login,Score,DateTaken,Note');
  assert.match(csv[1], /^kim,100,\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d,$/);
  assert.match(csv[2], /^lee,0,\d{4}-.*,submitted blank$/);
  assert.equal(csv[4], 'nat,not taken,,');

  // A reset lets lee take it again.
  await teacher.goto(site.url + '/admin/users');
  await teacher.check('label:has-text("Rivers") input');
  await teacher.check('label:text-is("lee") input');
  await teacher.click('text=Reset their attempts');
  await teacher.waitForSelector('text=Their attempts are reset.');
  const lee = await (await world.browser.newContext()).newPage();
  await logIn(lee, site.url, 'lee', 'lee-secret-2');
  assert.match(await lee.textContent('main'), /Rivers\s*Not taken/);
  await lee.context().close();
});

test('the question statistics on the results page are those of kelvo stats, dashes where undefined, on a phone', async () => {
  const [tests] = await world.calls(call('GetTests', 'sample'));
  const rivers = tests.find((row) => row[1] === 'Rivers')[0];
  // A fourth student answers one right and one wrong, so the figures are not all alike.
  const [added] = await world.calls(call('AddUser', 'ola', 'ola-secret-5', 'sample'));
  assert.equal(added, 'True');
  const [users] = await world.calls(call('GetUsers', 'sample'));
  await world.calls(call('AssignTestsToUsers', String(rivers), String(users.find((u) => u[1] === 'ola')[0])));
  const ola = await (await world.browser.newContext()).newPage();
  await logIn(ola, site.url, 'ola', 'ola-secret-5');
  await ola.click('text=Take Rivers');
  await answer(ola, [2, 2]);
  await submitTest(ola);
  await ola.waitForURL(/\/result\//);
  await ola.context().close();

  const expected = JSON.parse(execFileSync(kelvoBin, ['stats', '--udl', join(world.folder, 'Kelvo.udl'), String(rivers), '--json'], { encoding: 'utf8' }));
  const phone = await (await world.browser.newContext({ viewport: { width: 390, height: 844 }, bypassCSP: true })).newPage();
  await phone.goto(site.url + '/admin');
  await phone.fill('input[name=login]', 'admin');
  await phone.fill('input[name=password]', adminPassword);
  await phone.click('button[type=submit]');
  await phone.goto(`${site.url}/admin?test=${rivers}`);
  await phone.waitForSelector('#question-table');
  const shown = (key, v) => (key in statPlaces ? figure(v, statPlaces[key]) : String(v));
  for (const key of ['attempts', 'complete_attempts', 'questions', 'mean', 'median', 'sd', 'skewness', 'kurtosis', 'alpha', 'sem'])
    assert.equal(await phone.textContent(`#test-figures dd[data-key=${key}]`), shown(key, expected.test[key]), `test ${key}`);
  const questionRows = phone.locator('#question-table tbody tr');
  assert.equal(await questionRows.count(), expected.questions.length);
  let dashes = 0;
  for (const [i, q] of expected.questions.entries()) {
    const row = questionRows.nth(i);
    assert.equal(await row.getAttribute('data-question'), String(q.id));
    assert.equal(await row.locator('th').textContent(), String(q.position));
    for (const key of ['attempts', 'facility', 'discrimination', 'alpha_if_deleted', 'rasch_difficulty', 'rasch_se']) {
      assert.equal(await row.locator(`td[data-key=${key}]`).textContent(), shown(key, q[key]), `question ${q.position} ${key}`);
      if (q[key] === null) dashes += 1;
    }
    assert.equal(await row.locator('td[data-key=flags]').textContent(), q.flags.length ? q.flags.join(', ') : '—');
    for (const a of q.answers) {
      const answerRow = phone.locator(`#answer-table tr[data-answer="${a.id}"]`);
      for (const key of ['chosen', 'chosen_upper', 'chosen_lower'])
        assert.equal(await answerRow.locator(`td[data-key=${key}]`).textContent(), String(a[key]), `answer ${a.id} ${key}`);
      assert.equal(await answerRow.locator('td').nth(1).textContent(), a.correct ? 'yes' : 'no');
    }
  }
  assert.ok(dashes > 0, 'this data leaves some figures undefined');
  assert.doesNotMatch(await phone.textContent('#question-stats'), /null|NaN|Infinity|undefined/);
  assert.deepEqual(await axeViolations(phone), []);
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth) <= 390, 'no horizontal scrolling at 390 px');
  await shot(phone, '24-teacher-question-stats');
  await phone.context().close();
});

// Every path under a folder, for checking that an upload added nothing elsewhere.
const tree = (folder, prefix = '') => readdirSync(folder, { withFileTypes: true }).flatMap((e) =>
  (e.isDirectory() ? tree(join(folder, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`]));

test('a question page and its image uploaded into the test\'s folder, previewed in the students\' sandbox, made a question', async () => {
  await teacher.goto(site.url + '/admin/tests');
  await teacher.click('text=Edit Rivers');
  const png = readFileSync(join(world.webRoot, 'sample/solar/storm.png'));
  await teacher.setInputFiles('#upload input[type=file]', [
    { name: 'm1.htm', mimeType: 'text/html', buffer: Buffer.from('<p>Which river is on this map?</p><img src="map.png" alt="A map">') },
    { name: 'map.png', mimeType: 'image/png', buffer: png },
  ]);
  await teacher.click('text=Upload the files');
  await teacher.waitForSelector('text=Stored m1.htm, map.png.');
  assert.deepEqual(await teacher.locator('#folder-files li').allTextContents(), ['m1.htm Preview m1.htm', 'map.png', 'r1.htm Preview r1.htm', 'r2.htm Preview r2.htm', 'r3.htm Preview r3.htm']);
  assert.deepEqual(readFileSync(join(world.webRoot, 'sample/rivers/map.png')), png);
  await teacher.click('text=Preview m1.htm');
  const frame = teacher.locator('iframe[title="Question 1"]');
  assert.equal(await frame.getAttribute('sandbox'), 'allow-same-origin');
  const image = teacher.frameLocator('iframe[title="Question 1"]').locator('img');
  await image.waitFor();
  await teacher.waitForFunction(() => document.querySelector('iframe').contentDocument.querySelector('img').complete);
  assert.ok(await image.evaluate((img) => img.naturalWidth > 0), 'the uploaded image loads in the preview');
  await teacher.click('text=Back to Rivers');
  // The uploaded page becomes a question without writing it again.
  await teacher.fill('#new-question input[name=file]', 'm1.htm');
  await teacher.fill('#new-question input[name=answers]', '3');
  await teacher.fill('#new-question input[name=correct]', '3');
  await teacher.click('text=Add the question');
  await teacher.waitForSelector('text=Question "m1.htm" added.');
  assert.match(await teacher.textContent('main ol'), /m1\.htm: 3 answers, answer 3 correct/);
  // A page name that was neither written nor uploaded is refused.
  await teacher.fill('#new-question input[name=file]', 'm2.htm');
  await teacher.click('text=Add the question');
  assert.match(await teacher.textContent('[role=alert]'), /upload "m2\.htm" first/);
  await shot(teacher, '25-teacher-upload');
});

test('hostile names, unsafe types, a link in the folder, an oversized file and too many files store nothing outside the folder', async () => {
  await teacher.goto(site.url + '/admin/tests');
  await teacher.click('text=Edit Rivers');
  const uploadUrl = site.url + await teacher.getAttribute('#upload', 'action');
  const csrf = await teacher.getAttribute('#upload input[name=csrf]', 'value');
  const folder = join(world.webRoot, 'sample/rivers');
  // A link already in the folder that points outside it: an upload replaces the link, the
  // file it points to is left alone.
  const outside = join(world.folder, 'outside.png');
  writeFileSync(outside, 'not to be touched');
  symlinkSync(outside, join(folder, 'link.png'));
  const before = tree(world.folder);
  const png = readFileSync(join(world.webRoot, 'sample/solar/storm.png'));
  const post = (name, buffer, token = csrf) => teacher.request.post(uploadUrl, {
    multipart: { csrf: token, files: { name, mimeType: 'application/octet-stream', buffer } }, maxRedirects: 0,
  });
  for (const [name, buffer, status, why, token] of [
    ['../escape.png', png, 400, /may hold only letters/],
    ['../../../escape.htm', Buffer.from('<p>x</p>'), 400, /may hold only letters/],
    ['..', png, 400, /may hold only letters/],
    ['/tmp/escape.png', png, 400, /may hold only letters/],
    ['sub/inner.png', png, 400, /may hold only letters/],
    ['..\\escape.png', png, 400, /may hold only letters/],
    ['.htaccess', Buffer.from('x'), 400, /may hold only letters/],
    ['evil.svg', Buffer.from('<svg onload="alert(1)"/>'), 400, /only question pages/],
    ['run.js', Buffer.from('alert(1)'), 400, /only question pages/],
    ['fake.png', Buffer.from('<script>alert(1)</script>'), 400, /not what its name says/],
    ['binary.htm', Buffer.from([0xff, 0xfe, 0x00, 0x41]), 400, /not UTF-8 text/],
    ['ok.png', png, 403, /form has expired/, 'not-the-token'],
  ]) {
    const reply = await post(name, buffer, token);
    assert.equal(reply.status(), status, name);
    assert.match(await reply.text(), why, name);
  }
  // An oversized file and one file too many, through the form as a browser sends them.
  await teacher.setInputFiles('#upload input[type=file]', [{ name: 'big.png', mimeType: 'image/png', buffer: Buffer.concat([png, Buffer.alloc(4 * 1024 * 1024)]) }]);
  await teacher.click('text=Upload the files');
  assert.match(await teacher.textContent('[role=alert]'), /"big\.png" is larger than 4 MiB/);
  await teacher.setInputFiles('#upload input[type=file]', Array.from({ length: 21 }, (_, i) => ({ name: `p${i}.png`, mimeType: 'image/png', buffer: png })));
  await teacher.click('text=Upload the files');
  assert.match(await teacher.textContent('[role=alert]'), /At most 20 files at a time/);
  await shot(teacher, '26-teacher-upload-refused');
  assert.deepEqual(tree(world.folder), before, 'nothing was written anywhere');
  // A refused file refuses the whole upload.
  await teacher.setInputFiles('#upload input[type=file]', [{ name: 'good.png', mimeType: 'image/png', buffer: png }, { name: 'bad.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg/>') }]);
  await teacher.click('text=Upload the files');
  assert.match(await teacher.textContent('[role=alert]'), /Nothing was stored: "bad\.svg"/);
  assert.equal(existsSync(join(folder, 'good.png')), false);
  // The link is replaced by the uploaded file; what it pointed to is unchanged.
  const replaced = await post('link.png', png);
  assert.equal(replaced.status(), 200);
  assert.equal(readFileSync(outside, 'utf8'), 'not to be touched');
  assert.ok(lstatSync(join(folder, 'link.png')).isFile());
  assert.deepEqual(readFileSync(join(folder, 'link.png')), png);
  // Nothing but images and media of the folder is served to the browser.
  const served = await teacher.request.get(`${site.url}/test/${uploadUrl.match(/tests\/(\d+)/)[1]}/file/link.png`);
  assert.equal(served.status(), 200);
  assert.equal(served.headers()['content-security-policy'], 'sandbox');
});

test('teachers\' logins are throttled per login and per address with a growing delay, and the real teacher gets in after it', async () => {
  // A site process of its own, so the counts of the other tests play no part.
  const own = await world.startSite();
  const page = await (await world.browser.newContext()).newPage();
  const other = await (await world.browser.newContext()).newPage();
  const tryLogin = async (on, login, password) => {
    await on.goto(own.url + '/admin');
    await on.fill('input[name=login]', login);
    await on.fill('input[name=password]', password);
    const [request] = await Promise.all([on.waitForRequest((r) => r.url().endsWith('/admin/login')), on.click('button[type=submit]')]);
    const response = await request.response();
    const alert = (await on.locator('[role=alert]').allTextContents()).join(' ');
    return { status: response.status(), alert, wait: Number(response.headers()['retry-after'] ?? 0) };
  };
  const pause = (seconds) => new Promise((done) => setTimeout(done, seconds * 1000 + 150));
  const loggedIn = async (on) => (await on.locator('a', { hasText: 'Log out' }).count()) === 1;

  for (let i = 0; i < 3; i++) assert.match((await tryLogin(page, 'admin', `wrong-${i}`)).alert, /Wrong login or password/);
  // The fourth try waits, even with the right password and from another browser.
  const held = await tryLogin(page, 'admin', adminPassword);
  assert.equal(held.status, 429);
  assert.match(held.alert, /please wait 1 seconds/);
  assert.equal(await loggedIn(page), false);
  assert.equal((await tryLogin(other, 'admin', adminPassword)).status, 429, 'the login is held in every browser');
  await shot(page, '27-teacher-throttled');
  // One more wrong try after the wait doubles the delay.
  await pause(held.wait);
  assert.equal((await tryLogin(page, 'admin', 'wrong-again')).status, 200);
  const longer = await tryLogin(page, 'admin', adminPassword);
  assert.equal(longer.status, 429);
  assert.equal(longer.wait, 2, 'the delay grows');
  // No lock-out: once the delay has passed the real teacher gets in.
  await pause(longer.wait);
  const real = await tryLogin(page, 'admin', adminPassword);
  assert.equal(real.status, 303);
  assert.ok(await loggedIn(page));

  // Per address: wrong tries spread over many logins hold this address for every login, the
  // real one included, and only for a while.
  // The address has four wrong tries already (above); twenty are free.
  for (let i = 4; i < 20; i++) assert.equal((await tryLogin(other, `nobody${i}`, 'guess')).status, 200, `try ${i + 1}`);
  const address = await tryLogin(other, 'admin', adminPassword);
  assert.equal(address.status, 429);
  assert.match(address.alert, /please wait/);
  await pause(address.wait);
  assert.equal((await tryLogin(other, 'admin', adminPassword)).status, 303);
  assert.ok(await loggedIn(other));
  await page.context().close();
  await other.context().close();
  await world.stopSite(own);
});

test('a test\'s fields edited and saved, a test deleted, one user added, and a second teacher account, all hashed', async () => {
  await teacher.goto(site.url + '/admin/tests');
  await teacher.fill('input[name=name]', 'Lakes');
  await teacher.fill('input[name=folder]', 'lakes');
  await teacher.click('text=Create the test');
  await teacher.waitForURL(/\/admin\/tests\/\d+$/);
  const id = Number(teacher.url().match(/(\d+)$/)[1]);
  await teacher.fill('input[name=name]', 'Lakes of the world');
  await teacher.fill('input[name=subset]', '5');
  await teacher.uncheck('input[name=canReview]');
  await teacher.check('input[name=canRetake]');
  await teacher.check('input[name=random]');
  await teacher.click('text=Save the test');
  await teacher.waitForSelector('text=The test is saved.');
  const [tests] = await world.calls(call('GetTests', 'sample'));
  assert.deepEqual(tests.find((row) => row[0] === id).slice(1, 7), ['Lakes of the world', false, true, 'lakes', 5, true]);
  assert.equal(await teacher.inputValue('input[name=subset]'), '5', 'the page shows what was stored');
  await teacher.click('text=Delete this test');
  await teacher.waitForSelector('text=The test is deleted.');
  const [after] = await world.calls(call('GetTests', 'sample'));
  assert.equal(after.some((row) => row[0] === id), false);

  await teacher.goto(site.url + '/admin/users');
  await teacher.fill('form[action="/admin/users"] input[name=login]', 'pia');
  await teacher.fill('form[action="/admin/users"] input[name=password]', 'pia-secret-6');
  await teacher.click('text=Add the user');
  await teacher.waitForSelector('text=User "pia" added.');
  const [pia] = await world.calls(call('ValidateUser', 'pia', 'pia-secret-6', 'sample'));
  assert.ok(pia > 0, 'the new user can log in');

  // A second teacher, a user of the teachers' web, logs in with an account of their own.
  assert.equal((await world.calls(call('AddUser', 'second-teacher', 'second-teacher-pw', 'sample-teachers')))[0], 'True');
  const second = await (await world.browser.newContext()).newPage();
  await second.goto(site.url + '/admin');
  await second.fill('input[name=login]', 'second-teacher');
  await second.fill('input[name=password]', 'second-teacher-pw');
  await second.click('button[type=submit]');
  await second.waitForSelector('nav >> text=second-teacher');
  await second.context().close();
  // Passwords are stored hashed, never as given.
  const stored = execFileSync('sqlite3', ['-readonly', join(world.folder, 'quiz.db'), "SELECT Password FROM Users WHERE Login IN ('admin', 'second-teacher', 'pia')"], { encoding: 'utf8' }).trim().split('\n');
  assert.equal(stored.length, 3);
  for (const hash of stored) assert.match(hash, /^\$argon2id\$/);
});
