// The functions a Node CPU profile (--cpu-prof) spent its time in: self time by function and
// by file, largest first.
//   node cpuprofile-top.js FILE.cpuprofile [rows]
import { readFileSync } from 'node:fs';

const [file, rowsText = '25'] = process.argv.slice(2);
const profile = JSON.parse(readFileSync(file, 'utf8'));
const byId = new Map(profile.nodes.map((n) => [n.id, n]));
const self = new Map();
const deltas = profile.timeDeltas;
profile.samples.forEach((id, k) => self.set(id, (self.get(id) ?? 0) + (deltas[k + 1] ?? 0)));
const total = [...self.values()].reduce((a, b) => a + b, 0);
const sum = (key) => {
  const out = new Map();
  for (const [id, us] of self) {
    const k = key(byId.get(id).callFrame);
    out.set(k, (out.get(k) ?? 0) + us);
  }
  return [...out].sort((a, b) => b[1] - a[1]).slice(0, Number(rowsText));
};
const short = (url) => url.replace(/^.*\/(node_modules\/[^/]+|site\/[^?]*)/, '$1').replace(/^node:/, 'node:') || '(native)';
console.log(`total ${(total / 1e6).toFixed(1)} s sampled`);
console.log('by function (self):');
for (const [k, us] of sum((f) => `${f.functionName || '(anonymous)'} ${short(f.url)}:${f.lineNumber + 1}`)) console.log(`${(100 * us / total).toFixed(1).padStart(5)} %  ${k}`);
console.log('by file (self):');
for (const [k, us] of sum((f) => short(f.url))) console.log(`${(100 * us / total).toFixed(1).padStart(5)} %  ${k}`);
