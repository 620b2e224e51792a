// The teachers' pages: tests, questions, users, assignments and the results of one test.
import { html, page } from './html.js';
import { histogram } from './pages.js';
import { uploadLimits } from './upload.js';

const csrfField = (csrf) => html`<input type="hidden" name="csrf" value="${csrf}">`;
export const teacherNav = (who) => ({
  nav: [['/admin', 'Results'], ['/admin/tests', 'Tests'], ['/admin/users', 'Users'], ['/admin/logout', 'Log out']], who,
});
const notice = (message) => message && html`<p class="ok" role="status">${message}</p>`;
const problem = (message) => message && html`<p class="error" role="alert">${message}</p>`;
const checkbox = (name, label, checked) =>
  html`<label class="check"><input type="checkbox" name="${name}" value="1"${checked ? html` checked` : ''}> ${label}</label>`;

function testFields(t = {}) {
  return html`<label class="field">Name <input name="name" required maxlength="200" value="${t.name ?? ''}"></label>
<label class="field">Folder (letters, digits, - _ .) <input name="folder" required maxlength="100" pattern="[A-Za-z0-9_][A-Za-z0-9_.\\-]*" value="${t.folder ?? ''}"></label>
<label class="field">Questions per attempt (0: all) <input name="subset" type="number" min="0" max="32767" value="${t.subset ?? 0}"></label>
<p>${checkbox('canReview', 'Students may review their answers', t.canReview ?? true)}</p>
<p>${checkbox('canRetake', 'Students may take it again', t.canRetake ?? false)}</p>
<p>${checkbox('random', 'Questions in random order', t.random ?? false)}</p>`;
}

export function testsPage(csrf, who, tests, message = '', error = '') {
  return page('Tests', html`${notice(message)}${problem(error)}
${tests.length ? html`<ul class="tests">${tests.map((t) => html`<li><h2>${t.name}</h2><p>Folder ${t.folder}; ${t.canReview ? 'review allowed' : 'no review'}; ${t.canRetake ? 'retake allowed' : 'no retake'}</p>
<p><a href="/admin/tests/${t.id}">Edit ${t.name}</a> <a href="/admin?test=${t.id}">Results of ${t.name}</a></p></li>`)}</ul>` : html`<p>No tests yet.</p>`}
<h2>New test</h2>
<form method="post" action="/admin/tests">${csrfField(csrf)}${testFields()}<p><button type="submit">Create the test</button></p></form>`, teacherNav(who));
}

// files: the names in the test's folder, question pages and what they use.
export function testPage(csrf, who, test, questions, message = '', error = '', files = []) {
  return page(`Test: ${test.name}`, html`${notice(message)}${problem(error)}
<form method="post" action="/admin/tests/${test.id}">${csrfField(csrf)}${testFields(test)}<p><button type="submit">Save the test</button></p></form>
<form method="post" action="/admin/tests/${test.id}/delete">${csrfField(csrf)}<p><button type="submit">Delete this test</button></p></form>
<h2>Questions</h2>
${questions.length ? html`<ol>${questions.map((q) => html`<li>${q.file}: ${q.answers} answers, answer ${q.correct} correct
<a href="/admin/tests/${test.id}/preview/${q.file}">Preview ${q.file}</a>
<form method="post" action="/admin/tests/${test.id}/questions/delete" class="inline">${csrfField(csrf)}<input type="hidden" name="file" value="${q.file}"><button type="submit">Remove ${q.file}</button></form></li>`)}</ol>` : html`<p>No questions yet.</p>`}
<h2>Files of this test</h2>
${files.length ? html`<ul id="folder-files">${files.map((f) => html`<li>${f}${/\.html?$/i.test(f) ? html` <a href="/admin/tests/${test.id}/preview/${f}">Preview ${f}</a>` : ''}</li>`)}</ul>` : html`<p>No files yet.</p>`}
<form method="post" action="/admin/tests/${test.id}/files" enctype="multipart/form-data" id="upload">${csrfField(csrf)}
<label class="field">Question pages (.htm) and the images or other files they use (at most ${uploadLimits.files} files of ${uploadLimits.fileBytes / 1048576} MiB each) <input type="file" name="files" multiple required accept=".htm,.html,.css,.png,.jpg,.jpeg,.gif,.webp,.mp3,.ogg,.mp4"></label>
<p><button type="submit">Upload the files</button></p></form>
<h2>New question</h2>
<form method="post" action="/admin/tests/${test.id}/questions" id="new-question">${csrfField(csrf)}
<label class="field">Page file name (ending .htm) <input name="file" required maxlength="100" pattern="[A-Za-z0-9_][A-Za-z0-9_.\\-]*\\.html?"></label>
<label class="field">Question page (HTML; leave empty to use an uploaded page of that name) <textarea name="source" rows="8" maxlength="200000"></textarea></label>
<label class="field">Number of answers <input name="answers" type="number" min="1" max="20" value="4" required></label>
<label class="field">Correct answer <input name="correct" type="number" min="1" max="20" value="1" required></label>
<p><button type="submit">Add the question</button></p></form>`, teacherNav(who));
}

export function previewPage(who, test, number, file, frame) {
  return page(`Preview: ${file}`, html`${frame}<p><a href="/admin/tests/${test.id}">Back to ${test.name}</a></p>`, teacherNav(who));
}

export function usersPage(csrf, who, users, tests, { message = '', error = '', report = [] } = {}) {
  return page('Users', html`${notice(message)}${problem(error)}
${report.length ? html`<h2>Import report</h2><div class="table-wrap" tabindex="0" role="region" aria-label="Import report"><table id="import-report"><thead><tr><th scope="col">Row</th><th scope="col">Login</th><th scope="col">Outcome</th></tr></thead>
<tbody>${report.map((r) => html`<tr><td>${r.row}</td><td>${r.login}</td><td>${r.outcome}</td></tr>`)}</tbody></table></div>` : ''}
<h2>Add a user</h2>
<form method="post" action="/admin/users">${csrfField(csrf)}
<label class="field">Login <input name="login" required maxlength="100"></label>
<label class="field">Password <input name="password" type="password" required minlength="8" maxlength="200" autocomplete="new-password"></label>
<p><button type="submit">Add the user</button></p></form>
<h2>Import users</h2>
<form method="post" action="/admin/users/import">${csrfField(csrf)}
<label class="field">CSV: one "login,password" per line (a first line "login,password" is skipped) <textarea name="csv" rows="6" required maxlength="200000"></textarea></label>
<p><button type="submit">Import</button></p></form>
<h2>Assignments</h2>
${users.length && tests.length ? html`<form method="post" action="/admin/assign">${csrfField(csrf)}
<fieldset><legend>Tests</legend>${tests.map((t) => html`<p><label class="check"><input type="checkbox" name="test" value="${t.id}"> ${t.name}</label></p>`)}</fieldset>
<fieldset><legend>Users</legend>${users.map((u) => html`<p><label class="check"><input type="checkbox" name="user" value="${u.id}"> ${u.login}</label></p>`)}</fieldset>
<p><button type="submit" name="action" value="assign">Assign the tests to the users</button>
<button type="submit" name="action" value="reset">Reset their attempts</button></p></form>` : html`<p>Add tests and users first.</p>`}
<h2>Users of this web</h2>
${users.length ? html`<ul>${users.map((u) => html`<li>${u.login}</li>`)}</ul>` : html`<p>No users yet.</p>`}`, teacherNav(who));
}

// A figure of the statistics to the given places; one the data leave undefined (null) is a dash.
export const figure = (v, places) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(places) : '—');

// Places shown for each figure, by its field name in the statistics.
export const statPlaces = {
  mean: 1, median: 1, sd: 1, sem: 1, skewness: 3, kurtosis: 3, alpha: 3,
  facility: 3, discrimination: 3, alpha_if_deleted: 3, rasch_difficulty: 3, rasch_se: 3,
};

const testFigures = [
  ['attempts', 'Attempts'], ['complete_attempts', 'Complete attempts'], ['questions', 'Questions'],
  ['mean', 'Mean score (%)'], ['median', 'Median score (%)'], ['sd', 'Standard deviation (%)'],
  ['skewness', 'Skewness'], ['kurtosis', 'Kurtosis (excess)'], ['alpha', 'Reliability (alpha, KR-20)'],
  ['sem', 'Standard error of measurement (%)'],
];
const questionFigures = [
  ['attempts', 'Attempts'], ['facility', 'Facility'], ['discrimination', 'Discrimination'],
  ['alpha_if_deleted', 'Alpha if deleted'], ['rasch_difficulty', 'Rasch difficulty'], ['rasch_se', 'Rasch SE'],
];
const shown = (stats, key) => figure(stats[key], statPlaces[key] ?? 0);

// The question statistics of the test (GET /stats/<id>): the test's figures, one row per
// question, and one row per answer with how often it was chosen overall and in the upper and
// lower groups. stats: the statistics, or { error } when they could not be had.
function statsSection(stats) {
  if (!stats || stats.error) return html`<h2>Question statistics</h2><p id="question-stats">${stats?.error ?? 'No statistics for this test.'}</p>`;
  if (!stats.test.attempts) return html`<h2>Question statistics</h2><p id="question-stats">No attempts yet.</p>`;
  return html`<h2>Question statistics</h2>
<section id="question-stats" aria-label="Question statistics">
<dl class="figures" id="test-figures">${testFigures.map(([key, label]) => html`<div><dt>${label}</dt><dd data-key="${key}">${shown(stats.test, key)}</dd></div>`)}</dl>
<p class="note">A dash: the figure is not defined for these attempts (too few of them, or a question everybody answered alike). Upper and lower: the 27 % of attempts with the highest and the lowest totals.</p>
<h3>Questions</h3>
<div class="table-wrap" tabindex="0" role="region" aria-label="Statistics by question"><table id="question-table" class="stats"><thead><tr><th scope="col">Question</th><th scope="col">Page</th>${questionFigures.map(([, label]) => html`<th scope="col">${label}</th>`)}<th scope="col">Flags</th></tr></thead>
<tbody>${stats.questions.map((q) => html`<tr data-question="${q.id}"><th scope="row">${q.position}</th><td>${q.file}</td>${questionFigures.map(([key]) => html`<td data-key="${key}">${shown(q, key)}</td>`)}<td data-key="flags">${q.flags.length ? q.flags.join(', ') : '—'}</td></tr>`)}</tbody></table></div>
<h3>Answers</h3>
<div class="table-wrap" tabindex="0" role="region" aria-label="Answers chosen, by question"><table id="answer-table" class="stats"><thead><tr><th scope="col">Question</th><th scope="col">Answer</th><th scope="col">Correct</th><th scope="col">Chosen</th><th scope="col">Upper</th><th scope="col">Lower</th></tr></thead>
<tbody>${stats.questions.map((q) => q.answers.map((a, i) => html`<tr data-answer="${a.id}"><th scope="row">${q.position}</th><td>${i + 1}</td><td>${a.correct ? 'yes' : 'no'}</td><td data-key="chosen">${a.chosen}</td><td data-key="chosen_upper">${a.chosen_upper}</td><td data-key="chosen_lower">${a.chosen_lower}</td></tr>`))}</tbody></table></div>
</section>`;
}

// rows: { login, state: 'not-taken' | 'taken', score, date, blank }
export function resultsPage(csrf, who, { tests, test, rows, stats, message = '' }) {
  const taken = rows.filter((r) => r.state === 'taken');
  return page(test ? `Results: ${test.name}` : 'Results', html`${notice(message)}
<form method="get" action="/admin"><label class="field">Test <select name="test">${tests.map((t) => html`<option value="${t.id}"${test && t.id === test.id ? html` selected` : ''}>${t.name}</option>`)}</select></label>
<p><button type="submit">Show the results</button></p></form>
${test ? html`<p id="summary">${rows.length} assigned, ${taken.length} taken, ${rows.length - taken.length} not taken, ${taken.filter((r) => r.blank).length} submitted blank.</p>
<h2>Scores</h2>${histogram(taken.map((r) => r.score))}
<p><a href="/admin/results/${test.id}.csv" download>Download these results as CSV</a></p>
<div class="table-wrap" tabindex="0" role="region" aria-label="Results by student"><table id="results"><thead><tr><th scope="col">Login</th><th scope="col">Score</th><th scope="col">Date taken</th><th scope="col">Note</th></tr></thead>
<tbody>${rows.map((r) => html`<tr><td>${r.login}</td><td>${r.state === 'taken' ? `${r.score}%` : 'not taken'}</td><td>${r.date ?? ''}</td><td>${r.blank ? 'submitted blank' : ''}</td></tr>`)}</tbody></table></div>
${statsSection(stats)}` : html`<p>No tests yet.</p>`}
<h2>Sample web</h2>
<form method="post" action="/admin/load">${csrfField(csrf)}<button type="submit">Load the sample web</button></form>
<h2>Reports</h2>
<p><a href="/admin/reports">The data service's three reports</a></p>`, teacherNav(who));
}
