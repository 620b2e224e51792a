// The sealed values and the login throttle, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Sealer } from '../lib/seal.js';
import { Throttle } from '../lib/throttle.js';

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
