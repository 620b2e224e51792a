// The site's pages: login, test, result, review and the administrator's results.
import { html, page, raw } from './html.js';

const csrfField = (session) => html`<input type="hidden" name="csrf" value="${session.csrf}">`;

export function loginPage(session, tests, message = '') {
  const body = tests.length
    ? html`<form method="post" action="/login">${csrfField(session)}
<p><label>Login <input name="login" autocomplete="username" required></label></p>
<p><label>Password <input name="password" type="password" autocomplete="current-password" required></label></p>
<p><label>Test <select name="test">${tests.map((t) => html`<option value="${t.id}">${t.name}</option>`)}</select></label></p>
<p><button type="submit">Log in</button></p></form>`
    : html`<p>No test has been set up yet: an administrator loads one on <a href="/admin">the results page</a>.</p>`;
  return page('Log in to take a test', html`${message && html`<p class="error" role="alert">${message}</p>`}${body}`);
}

export function messagePage(title, message, links = []) {
  return page(title, html`<p>${message}</p><p>${links.map(([href, text]) => html`<a href="${href}">${text}</a> `)}</p>`);
}

// A question page's HTML is shown as stored, inside a sandboxed frame that runs no script.
const questionFrame = (source) => html`<iframe sandbox title="question" srcdoc="${source}"></iframe>`;

export function testPage(session, test, questions) {
  return page(test.name, html`<form method="post" action="/submit">${csrfField(session)}
${questions.map((q, i) => html`<fieldset class="question"><legend>Question ${i + 1}</legend>
${questionFrame(q.source)}
<p>${Array.from({ length: q.answers }, (_, k) => html`<label><input type="radio" name="q${q.id}" value="${k + 1}"> Answer ${k + 1}</label>`)}</p>
</fieldset>`)}
<p><button type="submit">Submit my answers</button></p></form>`);
}

export function resultPage(test, result) {
  return page(`Your result: ${test.name}`, html`<p id="score">Score: <strong>${result.score}%</strong></p>
<p id="correct">Correct answers: <strong>${result.correct}</strong> of ${result.questions}</p>
<p>${result.canReview ? html`<a href="/review">Review my answers</a> ` : ''}<a href="/logout">Log out</a></p>`);
}

export function reviewPage(test, items) {
  return page(`Review: ${test.name}`, html`${items.map((item, i) => html`<div class="question"><h2>Question ${i + 1}</h2>
${questionFrame(item.source)}
<p class="${item.right ? 'ok' : 'error'}">Your answer was ${item.right ? 'right' : 'wrong'}.</p>
<p>${item.correctText}</p></div>`)}
<p><a href="/logout">Log out</a></p>`);
}

export function adminLoginPage(session, message = '') {
  return page('Administrator', html`${message && html`<p class="error" role="alert">${message}</p>`}
<form method="post" action="/admin/login">${csrfField(session)}
<p><label>Administrator password <input name="password" type="password" required></label></p>
<p><button type="submit">Log in</button></p></form>`);
}

function reportTable(id, title, report, csvHref) {
  if (!report) return html`<h2>${title}</h2><p>No results yet.</p>`;
  return html`<h2>${title}</h2><p><a href="${csvHref}" download>Download CSV</a></p>
<table id="${id}"><thead><tr>${report.fields.map((f) => html`<th>${f}</th>`)}</tr></thead>
<tbody>${report.rows.map((row) => html`<tr>${row.map((cell) => html`<td>${cell}</td>`)}</tr>`)}</tbody></table>`;
}

// Scores in ten bands (0-9 ... 90-100) as bars of inline SVG.
export function histogram(scores) {
  const counts = new Array(10).fill(0);
  for (const s of scores) counts[Math.min(9, Math.floor(s / 10))] += 1;
  const top = Math.max(1, ...counts);
  const bar = 36, gap = 8, height = 120;
  const bars = counts.map((n, i) => {
    const h = Math.round((n / top) * height);
    const x = i * (bar + gap);
    return html`<rect x="${x}" y="${height - h}" width="${bar}" height="${h}" fill="#4a7"><title>${i * 10}-${i === 9 ? 100 : i * 10 + 9}: ${n}</title></rect>
<text x="${x + bar / 2}" y="${height + 14}" font-size="10" text-anchor="middle">${i * 10}</text>
<text x="${x + bar / 2}" y="${height - h - 3}" font-size="10" text-anchor="middle">${n || ''}</text>`;
  });
  return html`<svg id="histogram" role="img" aria-label="Score histogram" width="${10 * (bar + gap)}" height="${height + 20}" xmlns="http://www.w3.org/2000/svg">${bars}</svg>`;
}

export function adminPage(session, { message = '', web, reports, scores }) {
  return page('Results', html`${message && html`<p class="ok" role="status">${message}</p>`}
<form method="post" action="/admin/load">${csrfField(session)}<button type="submit">Load the sample web</button></form>
<p>Web: <strong>${web}</strong></p>
<h2>Scores</h2>${histogram(scores)}
${reportTable('user-test', 'Answers by user and test', reports.userTest, '/admin/csv/GetUserTestResults')}
${reportTable('test-user', 'Scores by user', reports.testUser, '/admin/csv/GetTestUserResults')}
${reportTable('test-question', 'Answers by question of the first test', reports.testQuestion, '/admin/csv/GetTestQuestionResults')}
<p><a href="/admin/logout">Log out</a></p>`);
}

export { raw };
