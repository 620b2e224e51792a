// POST /dispatch under wrk (64 connections, loopback) beside the same calls through
// `kelvo dispatch` in one process: requests/s, p50/p99, and the HTTP layer's share.
//   node http-vs-dispatch.js KELVO_BIN [seconds]
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Kelvo, call, value } from '../lib/kelvo.js';

const [kelvoBin, seconds = '10'] = process.argv.slice(2);
const folder = mkdtempSync(join(tmpdir(), 'kelvo-wrk-'));
const udl = join(folder, 'Kelvo.udl');
execFileSync(kelvoBin, ['init', '--udl', udl]);
// The access log goes to a file: a pipe left unread while wrk runs would hold the server up.
const logFile = join(folder, 'serve.log');
const serve = spawn(kelvoBin, ['serve', '--udl', udl, '--listen', '127.0.0.1:0', '--max-connections', '1024'],
  { stdio: ['ignore', 'ignore', openSync(logFile, 'w')] });
let address;
while (!(address = readFileSync(logFile, 'utf8').match(/"listening":"([^"]+)"/)?.[1])) await new Promise((r) => setTimeout(r, 50));
const kelvo = new Kelvo(`http://${address}`);
const testId = value((await kelvo.call([call('AddTest', 'Bench', true, true, 'bench', 0, false, 'web1')]))[0]);
await kelvo.call(Array.from({ length: 50 }, (_, j) => call('AddQuestion', 'web1', 'bench', `q${j + 1}.htm`, 4, (j % 4) + 1)));

const workloads = {
  realistic: [call('GetQuestionsForTest', testId), call('AnswersForTest')],
  trivial: [call('CheckRDS')],
};

function runWrk(calls) {
  const script = join(folder, 'post.lua');
  writeFileSync(script, `wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = [[${JSON.stringify({ calls })}]]\n`);
  const out = spawnSync('wrk', ['-t2', '-c64', `-d${seconds}s`, '--latency', '-s', script, `http://${address}/dispatch`], { encoding: 'utf8' }).stdout;
  const number = (re) => out.match(re)?.[1];
  const ms = (text) => (text?.endsWith('us') ? parseFloat(text) / 1000 : text?.endsWith('ms') ? parseFloat(text) : parseFloat(text) * 1000);
  return {
    requestsPerSecond: Number(number(/Requests\/sec:\s+([\d.]+)/)),
    p50ms: ms(number(/\s50%\s+([\d.]+\w+)/)), p99ms: ms(number(/\s99%\s+([\d.]+\w+)/)),
    errors: [...out.matchAll(/(Non-2xx.*|Socket errors.*)/g)].map((m) => m[1]).join('; ') || 'none',
  };
}

// The same calls as JSON lines into one `kelvo dispatch` process (one instance, no HTTP).
function runDispatch(calls, repeats) {
  const lines = Array.from({ length: repeats }, () => calls.map((c) => JSON.stringify(c)).join('\n')).join('\n') + '\n';
  const started = process.hrtime.bigint();
  const result = spawnSync(kelvoBin, ['dispatch', '--udl', udl], { input: lines, maxBuffer: 1 << 30 });
  const secondsTaken = Number(process.hrtime.bigint() - started) / 1e9;
  if (result.status !== 0) throw new Error('kelvo dispatch failed');
  return { requestsPerSecond: +(repeats / secondsTaken).toFixed(0), msPerRequest: +((1000 * secondsTaken) / repeats).toFixed(3) };
}

const results = {};
for (const [name, calls] of Object.entries(workloads))
  results[name] = { http: runWrk(calls), dispatch: runDispatch(calls, name === 'realistic' ? 5000 : 50000) };
// Core time per request over HTTP (two cores shared by the server and wrk) against one
// process's time per request; the trivial call's difference is what HTTP itself costs.
const coreMs = (r) => 2000 / r.http.requestsPerSecond;
const httpMs = coreMs(results.trivial) - results.trivial.dispatch.msPerRequest;
results.httpLayer = { coreMsPerRequest: +httpMs.toFixed(3), shareOfRealistic: +(httpMs / coreMs(results.realistic)).toFixed(2) };
console.log(JSON.stringify(results, null, 1));
serve.kill('SIGTERM');
await new Promise((done) => serve.once('exit', done));
rmSync(folder, { recursive: true, force: true });
