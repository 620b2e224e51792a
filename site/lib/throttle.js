// Login throttling: after a few wrong passwords for one key (a login, or a client address),
// the next try waits a delay that doubles with each further failure, up to a ceiling; a success
// clears the login's count and a quiet spell forgets the rest. There is never a permanent
// lock-out. The counts live in this process (bounded in number): losing them on a restart only
// makes the delay start over.
const baseMs = 1000;
const ceilingMs = 60_000;
const forgetMs = 15 * 60_000;
const maxKeys = 100_000;

export class Throttle {
  // freeTries: failures allowed before the first delay (a school's students may share one
  // address, so an address gets more than a login).
  constructor({ freeTries = 3, now = () => Date.now() } = {}) {
    this.freeTries = freeTries;
    this.now = now;
    this.failures = new Map();  // key -> { count, last }
  }

  // Milliseconds to wait before the keys may try again (0: now).
  wait(keys) {
    let longest = 0;
    for (const key of keys) {
      const f = this.failures.get(key);
      if (!f) continue;
      if (this.now() - f.last > forgetMs) { this.failures.delete(key); continue; }
      if (f.count < this.freeTries) continue;
      const delay = Math.min(ceilingMs, baseMs * 2 ** (f.count - this.freeTries));
      longest = Math.max(longest, f.last + delay - this.now());
    }
    return Math.max(0, longest);
  }

  failed(keys) {
    if (this.failures.size >= maxKeys) this.sweep();
    for (const key of keys) {
      const f = this.failures.get(key) ?? { count: 0, last: 0 };
      this.failures.delete(key);  // re-inserted last, so the Map's order is oldest first
      this.failures.set(key, { count: f.count + 1, last: this.now() });
    }
  }

  succeeded(key) { this.failures.delete(key); }

  sweep() {
    for (const [key, f] of this.failures) if (this.now() - f.last > forgetMs) this.failures.delete(key);
    for (const key of this.failures.keys()) {
      if (this.failures.size < maxKeys) break;
      this.failures.delete(key);
    }
  }
}
