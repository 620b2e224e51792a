// The teachers' requests: tests (AddTest, UpdateTest, DeleteTest), questions (a page written
// into the test's folder, then AddQuestion; DeleteQuestion), users (AddUser, one or a CSV
// import with a report of each row), assignments (AssignTestsToUsers, ResetTestsForUsers) and
// the results of one test, one row per assigned student.
import { join } from 'node:path';
import { parse as parseCsv } from 'csv-parse/sync';
import { call, value, isPlaceholder } from './kelvo.js';
import * as pages from './admin-pages.js';
import { UploadError, folderFiles, readUpload, refusal, storeFiles } from './upload.js';

const plainName = /^[A-Za-z0-9_][\w.-]{0,99}$/;
const maxImportRows = 2000;
const batch = 100;  // calls in one request to the data service (it takes at most 256)

// Text that a spreadsheet would run as a formula is written with a leading apostrophe.
const csvCell = (v) => {
  let text = String(v ?? '');
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
};

export function adminRoutes({ kelvo, config, readForm, send, redirect, HttpError, questionSource, questionFrame }) {
  const web = config.web;

  async function calls(list) {
    const out = [];
    for (let i = 0; i < list.length; i += batch) out.push(...(await kelvo.call(list.slice(i, i + batch))));
    return out;
  }

  async function tests() {
    const [reply] = await kelvo.call([call('GetTests', web)]);
    const rows = value(reply);
    if (isPlaceholder(rows)) return [];
    return rows.map(([id, name, canReview, canRetake, folder, subset, random]) => ({
      id, name, canReview: !!canReview, canRetake: !!canRetake, folder, subset: subset ?? 0, random: !!random,
    }));
  }

  async function users() {
    const [reply] = await kelvo.call([call('GetUsers', web)]);
    const rows = value(reply);
    return isPlaceholder(rows) ? [] : rows.map(([id, login]) => ({ id, login }));
  }

  async function testOf(id) {
    const test = (await tests()).find((t) => t.id === id);
    if (!test) throw new HttpError(404, 'No such test.');
    return test;
  }

  // Each question of the test with its number of answers and its correct answer's number.
  async function questionsOf(test) {
    const replies = await kelvo.call([call('GetQuestionsForTest', test.id), call('AnswersForTest')]);
    const rows = value(replies[0]);
    if (isPlaceholder(rows)) return [];
    const answers = value(replies[1]) ?? [];
    return rows.map(([id, file]) => {
      const own = answers.filter((a) => a[1] === id);
      return { id, file, answers: own.length, correct: own.findIndex((a) => a[2]) + 1 };
    });
  }

  const folderOf = (test) => join(config.webRoot, web, test.folder);

  // The test's page with its questions and the files in its folder.
  async function testView(r, test, { status = 200, message = '', error = '' } = {}) {
    const files = plainName.test(test.folder) ? await folderFiles(folderOf(test)) : [];
    send(r.response, status, pages.testPage(r.csrf, r.session.t, test, await questionsOf(test), message, error, files));
  }

  function testForm(form) {
    const name = (form.get('name') ?? '').trim();
    const folder = (form.get('folder') ?? '').trim();
    const subset = Number(form.get('subset') ?? 0);
    if (!name || name.length > 200) return { error: 'A test needs a name of at most 200 characters.' };
    if (!plainName.test(folder)) return { error: 'The folder name may hold only letters, digits, "-", "_" and ".".' };
    if (!Number.isInteger(subset) || subset < 0 || subset > 32767) return { error: 'Questions per attempt is a whole number from 0.' };
    return { name, folder, subset, canReview: form.get('canReview') === '1', canRetake: form.get('canRetake') === '1', random: form.get('random') === '1' };
  }

  // Results of one test: every student assigned it, "not taken" apart from a score of 0, and
  // a submission with no answer counted as blank.
  async function resultRows(test) {
    const list = await users();
    const mine = await calls(list.map((u) => call('GetUserTests', u.id)));
    const rows = [];
    list.forEach((u, i) => {
      const all = value(mine[i]);
      const row = isPlaceholder(all) ? null : all.find((r) => r[0] === test.id);
      if (!row) return;
      const taken = row[3] !== null && row[3] !== '';
      rows.push({ id: u.id, login: u.login, state: taken ? 'taken' : 'not-taken', score: taken ? row[2] : null, date: taken ? String(row[3]).slice(0, 19) : null, blank: false });
    });
    const taken = rows.filter((r) => r.state === 'taken');
    const reviewed = await calls(taken.map((r) => call('GetQuestionsForReview', test.id, r.id)));
    taken.forEach((r, i) => { r.blank = isPlaceholder(value(reviewed[i])); });
    return rows.sort((a, b) => a.login.localeCompare(b.login));
  }

  async function resultsPage(r, url, message = '') {
    const all = await tests();
    const chosen = Number(url.searchParams.get('test') ?? all[0]?.id ?? 0);
    const test = all.find((t) => t.id === chosen) ?? all[0];
    const rows = test ? await resultRows(test) : [];
    // The statistics are read again on every visit; the page still shows the results when the
    // data service cannot make them.
    const stats = test ? await kelvo.stats(test.id).catch((error) => ({ error: `The question statistics could not be made (${error.message}).` })) : null;
    send(r.response, 200, pages.resultsPage(r.csrf, r.session.t, { tests: all, test, rows, stats, message }));
  }

  async function resultsCsv(r, id) {
    const test = await testOf(id);
    const rows = await resultRows(test);
    const lines = [['Login', 'Score', 'DateTaken', 'Note'].join(',')];
    for (const row of rows)
      lines.push([row.login, row.state === 'taken' ? row.score : 'not taken', row.date ?? '', row.blank ? 'submitted blank' : ''].map(csvCell).join(','));
    r.response.writeHead(200, { 'content-type': 'text/csv; charset=utf-8', 'cache-control': 'no-store',
      'content-disposition': `attachment; filename="results-${test.id}.csv"` });
    r.response.end(`${lines.join('\r\n')}\r\n`);
  }

  async function createTest(r, form) {
    const t = testForm(form);
    const all = await tests();
    if (t.error) return send(r.response, 400, pages.testsPage(r.csrf, r.session.t, all, '', t.error));
    if (all.some((x) => x.folder === t.folder))
      return send(r.response, 409, pages.testsPage(r.csrf, r.session.t, all, '', `The folder "${t.folder}" has a test already.`));
    const [reply] = await kelvo.call([call('AddTest', t.name, t.canReview, t.canRetake, t.folder, t.subset, t.random, web)]);
    const id = value(reply);
    if (!id) throw new HttpError(502, 'The test could not be created.');
    redirect(r.response, `/admin/tests/${id}`);
  }

  async function updateTest(r, id, form) {
    const test = await testOf(id);
    const t = testForm(form);
    if (t.error) return testView(r, test, { status: 400, error: t.error });
    const [reply] = await kelvo.call([call('UpdateTest', id, t.name, t.canReview, t.canRetake, t.folder, t.subset, t.random)]);
    if (value(reply) !== true) throw new HttpError(502, 'The test could not be saved.');
    return testView(r, await testOf(id), { message: 'The test is saved.' });
  }

  // A question from a page written here, or from one uploaded into the folder already.
  async function addQuestion(r, id, form) {
    const test = await testOf(id);
    const file = (form.get('file') ?? '').trim();
    const source = form.get('source') ?? '';
    const count = Number(form.get('answers'));
    const correct = Number(form.get('correct'));
    const questions = await questionsOf(test);
    const refuse = (error) => testView(r, test, { status: 400, error });
    if (!plainName.test(file) || !/\.html?$/i.test(file)) return refuse('The page file name may hold only letters, digits, "-", "_" and "." and ends in .htm.');
    if (!plainName.test(test.folder)) return refuse('This test\'s folder name cannot be used for files.');
    if (!Number.isInteger(count) || count < 1 || count > 20) return refuse('A question has from 1 to 20 answers.');
    if (!Number.isInteger(correct) || correct < 1 || correct > count) return refuse('The correct answer is one of the question\'s answers.');
    if (source.length > 200_000) return refuse('The question page is longer than 200,000 characters.');
    if (questions.some((q) => q.file === file)) return refuse(`The test has a question page "${file}" already.`);
    const folder = folderOf(test);
    if (source.trim()) {
      await storeFiles(join(config.webRoot, web), folder, [{ name: file, data: Buffer.from(source, 'utf8') }]);
    } else if (!(await folderFiles(folder)).includes(file)) {
      return refuse(`Write the question page, or upload "${file}" first.`);
    }
    const [reply] = await kelvo.call([call('AddQuestion', web, test.folder, file, count, correct)]);
    const ids = value(reply);
    if (!ids || !ids[0]) throw new HttpError(502, 'The question could not be added.');
    return testView(r, test, { message: `Question "${file}" added.` });
  }

  // Question pages and their images or other files, uploaded into the test's folder; one file
  // refused refuses the upload, so nothing is half stored.
  async function uploadFiles(r, id) {
    const test = await testOf(id);
    let upload;
    try {
      upload = await readUpload(r.request);
    } catch (error) {
      if (!(error instanceof UploadError)) throw error;
      r.response.setHeader('connection', 'close');
      return testView(r, test, { status: error.status, error: error.message });
    }
    r.checkCsrf(upload.fields);
    if (!plainName.test(test.folder)) return testView(r, test, { status: 400, error: 'This test\'s folder name cannot be used for files.' });
    if (!upload.files.length) return testView(r, test, { status: 400, error: 'Choose at least one file.' });
    const names = new Set();
    for (const f of upload.files) {
      const why = refusal(f.name, f.data) || (names.has(f.name) ? `"${f.name}" is given twice` : '');
      if (why) return testView(r, test, { status: 400, error: `Nothing was stored: ${why}.` });
      names.add(f.name);
    }
    try {
      const stored = await storeFiles(join(config.webRoot, web), folderOf(test), upload.files);
      return testView(r, test, { message: `Stored ${stored.join(', ')}.` });
    } catch (error) {
      if (!(error instanceof UploadError)) throw error;
      return testView(r, test, { status: error.status, error: error.message });
    }
  }

  async function removeQuestion(r, id, form) {
    const test = await testOf(id);
    const file = form.get('file') ?? '';
    if (!plainName.test(file)) throw new HttpError(400, 'No such question.');
    const [reply] = await kelvo.call([call('DeleteQuestion', file, test.folder, web)]);
    if (value(reply) !== true) throw new HttpError(502, 'The question could not be removed.');
    return testView(r, test, { message: `Question "${file}" removed.` });
  }

  async function usersPage(r, status = 200, extra = {}) {
    send(r.response, status, pages.usersPage(r.csrf, r.session.t, await users(), await tests(), extra));
  }

  // AddUser for each login, with one outcome per row; AddUser stores the password hashed.
  async function addUsers(entries) {
    const existing = new Set((await users()).map((u) => u.login));
    const report = [];
    const toAdd = [];
    for (const e of entries) {
      if (!e.login || e.login.length > 100) report.push({ ...e, outcome: 'refused: a login has 1 to 100 characters' });
      else if (e.password.length < 8 || e.password.length > 200) report.push({ ...e, outcome: 'refused: a password has 8 to 200 characters' });
      else if (existing.has(e.login)) report.push({ ...e, outcome: 'exists already: left as it is' });
      else {
        existing.add(e.login);
        const entry = { ...e, outcome: '' };
        report.push(entry);
        toAdd.push(entry);
      }
    }
    const replies = await calls(toAdd.map((e) => call('AddUser', e.login, e.password, web)));
    toAdd.forEach((e, i) => { e.outcome = !replies[i].error && value(replies[i]) === 'True' ? 'added' : 'refused by the data service'; });
    return report.map(({ row, login, outcome }) => ({ row, login, outcome }));
  }

  async function addUser(r, form) {
    const [entry] = await addUsers([{ row: 1, login: (form.get('login') ?? '').trim(), password: form.get('password') ?? '' }]);
    if (entry.outcome !== 'added') return usersPage(r, 400, { error: `${entry.login}: ${entry.outcome}` });
    return usersPage(r, 200, { message: `User "${entry.login}" added.` });
  }

  async function importUsers(r, form) {
    let records;
    try {
      records = parseCsv(form.get('csv') ?? '', { relax_column_count: true, skip_empty_lines: true, trim: true, to: maxImportRows + 2 });
    } catch (error) {
      return usersPage(r, 400, { error: `The CSV could not be read: ${String(error.message).slice(0, 200)}` });
    }
    if (records.length && /^login$/i.test(records[0][0] ?? '') && /^password$/i.test(records[0][1] ?? '')) records.shift();
    if (records.length > maxImportRows) return usersPage(r, 400, { error: `At most ${maxImportRows} users at a time.` });
    const report = await addUsers(records.map((rec, i) => ({ row: i + 1, login: rec[0] ?? '', password: rec[1] ?? '' })));
    const added = report.filter((e) => e.outcome === 'added').length;
    return usersPage(r, 200, { message: `${added} of ${report.length} user(s) added.`, report });
  }

  async function assign(r, form) {
    const ids = (name) => form.getAll(name).filter((v) => /^[1-9]\d{0,9}$/.test(v)).slice(0, 5000);
    const testIds = ids('test');
    const userIds = ids('user');
    if (!testIds.length || !userIds.length) return usersPage(r, 400, { error: 'Choose at least one test and one user.' });
    const reset = form.get('action') === 'reset';
    const [reply] = await kelvo.call([call(reset ? 'ResetTestsForUsers' : 'AssignTestsToUsers', testIds.join(','), userIds.join(','))]);
    if (value(reply) !== true) throw new HttpError(502, 'The assignments could not be changed.');
    return usersPage(r, 200, { message: reset ? 'Their attempts are reset.' : 'The tests are assigned.' });
  }

  async function preview(r, id, file) {
    const test = await testOf(id);
    if (!plainName.test(file)) throw new HttpError(404, 'Not found.');
    send(r.response, 200, pages.previewPage(r.session.t, test, 1, file, questionFrame(id, 1, await questionSource(test.folder, file))));
  }

  // Routes under /admin for a logged-in teacher; false when the path is not one of them.
  const done = async (work) => {
    await work;
    return true;
  };

  async function route(r, url, post) {
    const path = url.pathname;
    let m;
    // An upload is a multipart form, read with its own bounds.
    if ((m = path.match(/^\/admin\/tests\/(\d{1,10})\/files$/)) && post) return done(uploadFiles(r, Number(m[1])));
    const form = post ? await readForm(r.request) : null;
    if (post) r.checkCsrf(form);
    if (path === '/admin' && !post) return done(resultsPage(r, url));
    if ((m = path.match(/^\/admin\/results\/(\d{1,10})\.csv$/)) && !post) return done(resultsCsv(r, Number(m[1])));
    if (path === '/admin/tests' && !post) return done(send(r.response, 200, pages.testsPage(r.csrf, r.session.t, await tests())));
    if (path === '/admin/tests' && post) return done(createTest(r, form));
    if ((m = path.match(/^\/admin\/tests\/(\d{1,10})$/))) {
      const id = Number(m[1]);
      if (post) return done(updateTest(r, id, form));
      return done(testView(r, await testOf(id)));
    }
    if ((m = path.match(/^\/admin\/tests\/(\d{1,10})\/delete$/)) && post) {
      const [reply] = await kelvo.call([call('DeleteTest', Number(m[1]))]);
      if (value(reply) !== true) throw new HttpError(502, 'The test could not be deleted.');
      return done(send(r.response, 200, pages.testsPage(r.csrf, r.session.t, await tests(), 'The test is deleted.')));
    }
    if ((m = path.match(/^\/admin\/tests\/(\d{1,10})\/questions$/)) && post) return done(addQuestion(r, Number(m[1]), form));
    if ((m = path.match(/^\/admin\/tests\/(\d{1,10})\/questions\/delete$/)) && post) return done(removeQuestion(r, Number(m[1]), form));
    if ((m = path.match(/^\/admin\/tests\/(\d{1,10})\/preview\/([^/]{1,100})$/)) && !post) return done(preview(r, Number(m[1]), decodeURIComponent(m[2])));
    if (path === '/admin/users' && !post) return done(usersPage(r));
    if (path === '/admin/users' && post) return done(addUser(r, form));
    if (path === '/admin/users/import' && post) return done(importUsers(r, form));
    if (path === '/admin/assign' && post) return done(assign(r, form));
    return false;
  }

  return { route, resultsPage, tests };
}
