// HTML building with every interpolated value escaped, and the page frame with its landmarks.

const entities = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export const escape = (text) => String(text ?? '').replace(/[&<>"']/g, (c) => entities[c]);

// Marks text as already-built HTML, so `html` does not escape it again.
class Safe {
  constructor(text) { this.text = text; }
  toString() { return this.text; }
}
export const raw = (text) => new Safe(text);

// A tagged template: interpolated values are escaped unless built by html or raw; arrays are joined.
export function html(strings, ...values) {
  let out = strings[0];
  values.forEach((v, i) => {
    out += render(v) + strings[i + 1];
  });
  return new Safe(out);
}

function render(v) {
  if (v instanceof Safe) return v.text;
  if (Array.isArray(v)) return v.map(render).join('');
  if (v === false || v === null || v === undefined) return '';
  return escape(v);
}

// nav: [href, text] links for the page's navigation landmark (who is logged in sees "Log out").
export function page(title, body, { nav = [], who = '' } = {}) {
  return html`<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${title}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/static/site.css">
<script src="/static/site.js" defer></script>
</head>
<body><header><p class="brand">Quiz</p>${nav.length ? html`<nav aria-label="Site">${who && html`<span class="who">${who}</span>`}
${nav.map(([href, text]) => html`<a href="${href}">${text}</a>`)}</nav>` : ''}</header>
<main><h1>${title}</h1>
${body}
</main></body></html>`.toString();
}
