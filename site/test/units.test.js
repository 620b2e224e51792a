// The sealed values, the login throttle, the kept question pages and bounded reading, without a
// browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Sealer } from '../lib/seal.js';
import { Throttle } from '../lib/throttle.js';
import { PageFiles } from '../lib/page-files.js';
import { mapAtMost } from '../lib/at-most.js';
import { mkdtempSync, mkdirSync, rmSync, renameSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const secret = 'x'.repeat(40);

test('a sealed value opens only unchanged, for its own purpose, under its own secret, before it expires', () => {
  const sealer = new Sealer(secret);
  const text = sealer.seal('session', { u: 7, l: 'ann' }, 60);
  assert.deepEqual(sealer.open('session', text), { u: 7, l: 'ann' });
  assert.doesNotMatch(text, /ann/, 'the content is encrypted');
  const flipped = text.slice(0, -2) + (text.at(-2) === 'A' ? 'B' : 'A') + text.at(-1);
  const cases = [
    ['tampered', sealer, 'session', flipped],
    ['another purpose', sealer, 'sheet', text],
    ['another secret', new Sealer('y'.repeat(40)), 'session', text],
    ['expired', sealer, 'session', sealer.seal('session', { u: 7 }, -1)],
    ['not sealed', sealer, 'session', 'v1.abc'],
    ['too long', sealer, 'session', `v1.${'A'.repeat(70000)}`],
  ];
  for (const [name, s, purpose, t] of cases) assert.equal(s.open(purpose, t), null, name);
  assert.throws(() => new Sealer('short'));
});

test('wrong tries slow a key down more and more, never for good', () => {
  let now = 0;
  const throttle = new Throttle({ now: () => now });
  const keys = ['student:ann', 'address:1.2.3.4'];
  for (let i = 0; i < 3; i++) {
    assert.equal(throttle.wait(keys), 0, `free try ${i + 1}`);
    throttle.failed(keys);
  }
  assert.equal(throttle.wait(keys), 1000);
  assert.equal(throttle.wait(['student:bob', 'address:1.2.3.4']), 1000, 'the same address is held for another login');
  assert.equal(throttle.wait(['student:ann', 'address:5.6.7.8']), 1000, 'the same login is held from another address');
  now += 1000;
  throttle.failed(keys);
  assert.equal(throttle.wait(keys), 2000, 'the delay doubles');
  for (let i = 0; i < 20; i++) { now += 60_000; throttle.failed(keys); }
  assert.equal(throttle.wait(keys), 60_000, 'up to a ceiling');
  now += 60_000;
  assert.equal(throttle.wait(keys), 0, 'and then the user may try again');
  throttle.succeeded('student:ann');
  assert.equal(throttle.wait(['student:ann']), 0);
  now += 16 * 60_000;
  assert.equal(throttle.wait(keys), 0, 'a quiet spell forgets');
});

test('an address gets its own number of free tries', () => {
  const throttle = new Throttle({ freeTries: 20, now: () => 0 });
  for (let i = 0; i < 20; i++) throttle.failed(['address:1.2.3.4']);
  assert.equal(throttle.wait(['address:1.2.3.4']), 1000);
  assert.equal(new Throttle({ freeTries: 20 }).wait(['address:1.2.3.4']), 0);
});

test('a kept question page is read again once it is replaced or edited, and a missing one is missing', async (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'page-files-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const page = join(folder, 'q1.htm');
  const pages = new PageFiles({ maxPageBytes: 64 });
  writeFileSync(page, '<p>first</p>');
  assert.equal(await pages.read(page), '<p>first</p>');
  assert.equal(await pages.read(page), '<p>first</p>', 'read again unchanged');
  // As an upload stores it: a fresh file renamed over the page.
  writeFileSync(join(folder, 'q1.htm.new'), '<p>other</p>');
  renameSync(join(folder, 'q1.htm.new'), page);
  assert.equal(await pages.read(page), '<p>other</p>', 'replaced by a rename, same length');
  // Edited in place, the same length again, a moment later.
  writeFileSync(page, '<p>third</p>');
  const later = new Date(Date.now() + 5000);
  utimesSync(page, later, later);
  assert.equal(await pages.read(page), '<p>third</p>', 'edited in place');
  writeFileSync(page, 'é'.repeat(40));
  assert.equal(await pages.read(page), 'é'.repeat(32), 'at most maxPageBytes are read');
  rmSync(page);
  await assert.rejects(pages.read(page), 'a page removed is missing, not the text kept');
  mkdirSync(join(folder, 'q2.htm'));
  await assert.rejects(pages.read(join(folder, 'q2.htm')), 'a folder is no page');
});

test('kept question pages stay within their bound, each still read whole', async (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'page-files-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const pages = new PageFiles({ maxPageBytes: 4096, maxBytes: 3000 });
  const text = (i) => `<p>page ${i}</p>`.padEnd(1000, '.');
  for (let i = 0; i < 10; i++) writeFileSync(join(folder, `q${i}.htm`), text(i));
  for (let round = 0; round < 2; round++) {
    // Ten pages at once, as the twenty of one test are read.
    const read = await Promise.all(Array.from({ length: 10 }, (_, i) => pages.read(join(folder, `q${i}.htm`))));
    read.forEach((got, i) => assert.equal(got, text(i)));
    assert.ok(pages.bytes <= 3000 && pages.bytes > 0, `${pages.bytes} bytes kept`);
    assert.ok(pages.pages.size <= 3, `${pages.pages.size} pages kept`);
  }
});

test('mapAtMost keeps the order and never has more than its limit under way', async () => {
  for (const [count, limit] of [[0, 16], [1, 16], [5, 16], [40, 16], [40, 1], [7, 0]]) {
    let running = 0;
    let most = 0;
    const results = await mapAtMost(Array.from({ length: count }, (_, i) => i), limit, async (item, at) => {
      running += 1;
      most = Math.max(most, running);
      // Later items finish first, so the order of the results is the items', not of finishing.
      await new Promise((done) => setTimeout(done, (count - at) % 4));
      running -= 1;
      return item * 2;
    });
    assert.deepEqual(results, Array.from({ length: count }, (_, i) => i * 2), `${count} items, limit ${limit}`);
    assert.ok(most <= Math.max(1, limit), `${most} under way with limit ${limit}`);
    if (count >= limit && limit > 0) assert.equal(most, limit, `the limit of ${limit} is used`);
  }
});
