// The site's pages: login, the student's tests, test, result, review and the teachers' pages.
import { html, page } from './html.js';

const csrfField = (csrf) => html`<input type="hidden" name="csrf" value="${csrf}">`;
const studentNav = (who) => ({ nav: [['/tests', 'My tests'], ['/logout', 'Log out']], who });
const alertOf = (message) => message && html`<p class="error" role="alert">${message}</p>`;

// `carry`: answers posted after the session ended, sealed, handed back with the login.
export function loginPage(csrf, { message = '', carry = '', next = '', login = '' } = {}) {
  return page('Log in', html`${alertOf(message)}
<form method="post" action="/login">${csrfField(csrf)}
${carry && html`<input type="hidden" name="carry" value="${carry}">`}${next && html`<input type="hidden" name="next" value="${next}">`}
<label class="field">Login <input name="login" autocomplete="username" required maxlength="100" value="${login}"></label>
<label class="field">Password <input name="password" type="password" autocomplete="current-password" required maxlength="200"></label>
<p><button type="submit">Log in</button></p></form>
<p><a href="/admin">Teachers</a></p>`);
}

export function messagePage(title, message, links = [], options = {}) {
  return page(title, html`<p>${message}</p><p>${links.map(([href, text]) => html`<a href="${href}">${text}</a> `)}</p>`, options);
}

const isoDate = (text) => (text ? String(text).replace(' ', 'T').slice(0, 19) : '');

// The state of one assigned test, in words and its links.
function testState(t) {
  if (!t.taken) return { words: 'Not taken', links: [[`/test/${t.id}`, `Take ${t.name}`]] };
  const links = [[`/result/${t.id}`, `Result of ${t.name}`]];
  if (t.canReview) links.push([`/review/${t.id}`, `Review ${t.name}`]);
  if (t.canRetake) links.push([`/test/${t.id}`, `Take ${t.name} again`]);
  return { words: `Taken on ${isoDate(t.date)}, score ${t.score}%${t.canRetake ? '; retake allowed' : ''}${t.canReview ? '; review available' : ''}`, links };
}

export function testsPage(login, tests) {
  const body = tests.length
    ? html`<ul class="tests">${tests.map((t) => {
      const state = testState(t);
      return html`<li data-test="${t.id}"><h2>${t.name}</h2><p class="state">${state.words}</p>
<p>${state.links.map(([href, text]) => html`<a href="${href}">${text}</a> `)}</p></li>`;
    })}</ul>`
    : html`<p>No test is assigned to you yet.</p>`;
  return page('My tests', body, studentNav(login));
}

// A question page as stored, in a frame that runs no script; its relative links point into
// the test's file route. The site's script sizes the frame to its content.
export const questionFrame = (testId, number, source) =>
  html`<iframe class="page" sandbox="allow-same-origin" title="Question ${number}" srcdoc="${`<base href="/test/${Number(testId)}/file/" target="_blank">${source}`}"></iframe>`;

export function testPage(csrf, login, test, questions, sheet, chosen = {}) {
  return page(test.name, html`<p id="progress" aria-live="polite">0 of ${questions.length} answered</p>
<p><button type="button" id="mode" hidden>One question per page</button></p>
<nav aria-label="Questions" id="map-nav" hidden><ol class="map">${questions.map((q, i) => html`<li><button type="button" data-go="${i}">${i + 1}</button></li>`)}</ol></nav>
<form method="post" action="/submit/${test.id}" id="test-form" data-key="${`kelvo:${login}:${test.id}`}" data-count="${questions.length}">${csrfField(csrf)}
<input type="hidden" name="sheet" value="${sheet}">
${questions.map((q, i) => html`<fieldset class="question" data-number="${i + 1}" data-name="q${q.id}"><legend>Question ${i + 1} of ${questions.length}</legend>
${questionFrame(test.id, i + 1, q.source)}
<div class="answers">${Array.from({ length: q.answers }, (_, k) => html`<label><input type="radio" name="q${q.id}" value="${k + 1}"${chosen[q.id] === k + 1 ? html` checked` : ''}> Answer ${k + 1} to question ${i + 1}</label>`)}</div>
</fieldset>`)}
<div class="pager" hidden><button type="button" data-step="-1">Previous</button><button type="button" data-step="1">Next</button></div>
<div id="confirm" hidden tabindex="-1"><p id="confirm-text"></p><p><button type="submit" name="confirmed" value="1">Submit now</button> <button type="button" id="keep">Keep answering</button></p></div>
<p><button type="submit" id="submit">Submit my answers</button></p></form>`, studentNav(login));
}

export function resultPage(login, test, result) {
  return page(`Your result: ${test.name}`, html`<div id="result" data-clear="${`kelvo:${login}:${test.id}`}">
<p id="score">Score: <strong>${result.score}%</strong></p>
${result.questions ? html`<p id="correct">Correct answers: <strong>${result.correct}</strong> of ${result.questions}</p>` : ''}
<p>Taken on <time datetime="${isoDate(result.date)}">${isoDate(result.date)}</time></p>
<p>${test.canReview ? html`<a href="/review/${test.id}">Review my answers</a> ` : ''}<a href="/tests">My tests</a></p></div>`, studentNav(login));
}

// items: { number, source, chosen (answer number or 0), right, correct (answer number or 0) }
export function reviewPage(login, test, items) {
  return page(`Review: ${test.name}`, html`${items.length ? '' : html`<p>This attempt holds no questions.</p>`}
${items.map((item) => html`<section class="question" aria-labelledby="rq${item.number}"><h2 id="rq${item.number}">Question ${item.number}</h2>
${questionFrame(test.id, item.number, item.source)}
<p class="${item.chosen ? (item.right ? 'ok' : 'error') : 'error'}">${item.chosen
    ? `Your answer: answer ${item.chosen}, ${item.right ? 'right' : 'wrong'}.`
    : 'Not answered.'}</p>
<p>${item.correct ? `The correct answer is answer ${item.correct}.` : 'The correct answer is not known.'}</p></section>`)}
<p><a href="/tests">My tests</a></p>`, studentNav(login));
}

export function adminLoginPage(csrf, message = '') {
  return page('Teachers: log in', html`${alertOf(message)}
<form method="post" action="/admin/login">${csrfField(csrf)}
<label class="field">Teacher login <input name="login" autocomplete="username" required maxlength="100"></label>
<label class="field">Password <input name="password" type="password" autocomplete="current-password" required maxlength="200"></label>
<p><button type="submit">Log in</button></p></form>`);
}


function reportTable(id, title, report, csvHref) {
  if (!report) return html`<h2>${title}</h2><p>No results yet.</p>`;
  return html`<h2>${title}</h2><p><a href="${csvHref}" download>Download ${title} as CSV</a></p>
<div class="table-wrap" tabindex="0" role="region" aria-label="${title}"><table id="${id}"><thead><tr>${report.fields.map((f) => html`<th scope="col">${f}</th>`)}</tr></thead>
<tbody>${report.rows.map((row) => html`<tr>${row.map((cell) => html`<td>${cell}</td>`)}</tr>`)}</tbody></table></div>`;
}

// Scores in ten bands (0-9 ... 90-100) as bars of inline SVG; the count labels are drawn
// inside the chart, below the tallest bar's top when there is no room above it.
export function histogram(scores) {
  const counts = new Array(10).fill(0);
  for (const s of scores) counts[Math.max(0, Math.min(9, Math.floor(s / 10)))] += 1;
  const top = Math.max(1, ...counts);
  const bar = 36, gap = 8, height = 120, headroom = 16;
  const bars = counts.map((n, i) => {
    const h = Math.round((n / top) * height);
    const x = i * (bar + gap);
    const y = headroom + height - h;
    return html`<rect x="${x}" y="${y}" width="${bar}" height="${h}" fill="#2f7a45"><title>${i * 10}-${i === 9 ? 100 : i * 10 + 9}: ${n}</title></rect>
<text x="${x + bar / 2}" y="${headroom + height + 14}" font-size="10" text-anchor="middle">${i * 10}</text>
<text x="${x + bar / 2}" y="${y - 3}" font-size="10" text-anchor="middle">${n || ''}</text>`;
  });
  return html`<svg id="histogram" role="img" aria-label="Score histogram: ${counts.map((n, i) => `${i * 10}s ${n}`).join(', ')}" viewBox="0 0 ${10 * (bar + gap)} ${headroom + height + 20}" width="${10 * (bar + gap)}" height="${headroom + height + 20}" xmlns="http://www.w3.org/2000/svg">${bars}</svg>`;
}

export function adminPage(who, { web, reports, scores }) {
  return page('Reports', html`<p>Web: <strong>${web}</strong></p>
<h2>Scores</h2>${histogram(scores)}
${reportTable('user-test', 'Answers by user and test', reports.userTest, '/admin/csv/GetUserTestResults')}
${reportTable('test-user', 'Scores by user', reports.testUser, '/admin/csv/GetTestUserResults')}
${reportTable('test-question', 'Answers by question of the first test', reports.testQuestion, '/admin/csv/GetTestQuestionResults')}`,
  { nav: [['/admin', 'Results'], ['/admin/tests', 'Tests'], ['/admin/users', 'Users'], ['/admin/logout', 'Log out']], who });
}
