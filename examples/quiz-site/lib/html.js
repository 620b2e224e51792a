// HTML building with every interpolated value escaped, and the page frame.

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

export function page(title, body) {
  return html`<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${title}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font-family:system-ui,sans-serif;max-width:60rem;margin:2rem auto;padding:0 1rem;color:#222}
table{border-collapse:collapse;margin:.5rem 0 1.5rem}td,th{border:1px solid #bbb;padding:.25rem .5rem;text-align:left}
.question{border:1px solid #ccc;border-radius:6px;padding:.75rem;margin:1rem 0}
iframe{width:100%;height:9rem;border:0;background:#fafafa}
.error{color:#a00}.ok{color:#060}label{margin-right:1rem}
</style></head>
<body><h1>${title}</h1>
${body}
</body></html>`.toString();
}
