// Sealed values: JSON encrypted and authenticated with AES-256-GCM under a key derived from
// the site's secret, with an expiry inside. What a later page needs travels sealed (in a
// cookie or a form field), so any site process with the same secret can read it and none has
// to remember it.
import { createCipheriv, createDecipheriv, createHmac, hkdfSync, randomBytes } from 'node:crypto';

const version = 'v1';

export class Sealer {
  constructor(secret) {
    if (typeof secret !== 'string' || secret.length < 32) throw new Error('the site secret must have at least 32 characters');
    this.key = Buffer.from(hkdfSync('sha256', secret, 'kelvo-site', 'seal', 32));
    this.macKey = Buffer.from(hkdfSync('sha256', secret, 'kelvo-site', 'mac', 32));
  }

  // A keyed digest of the text (the form token of a session is the digest of its nonce).
  mac(text) {
    return createHmac('sha256', this.macKey).update(text).digest('base64url');
  }

  // `purpose` is bound into the seal, so a value sealed for one use is refused for another.
  seal(purpose, value, ttlSeconds) {
    const iv = randomBytes(12);
    const cipher = createCipheriv('aes-256-gcm', this.key, iv);
    cipher.setAAD(Buffer.from(`${version}:${purpose}`));
    const body = JSON.stringify({ x: Math.floor(Date.now() / 1000) + ttlSeconds, v: value });
    const data = Buffer.concat([cipher.update(body, 'utf8'), cipher.final()]);
    return `${version}.${Buffer.concat([iv, cipher.getAuthTag(), data]).toString('base64url')}`;
  }

  // The value, or null when the text was not sealed by us for this purpose or has expired.
  open(purpose, text, maxBytes = 64 * 1024) {
    if (typeof text !== 'string' || text.length > maxBytes || !text.startsWith(`${version}.`)) return null;
    const raw = Buffer.from(text.slice(version.length + 1), 'base64url');
    if (raw.length < 29) return null;
    try {
      const decipher = createDecipheriv('aes-256-gcm', this.key, raw.subarray(0, 12));
      decipher.setAAD(Buffer.from(`${version}:${purpose}`));
      decipher.setAuthTag(raw.subarray(12, 28));
      const body = JSON.parse(Buffer.concat([decipher.update(raw.subarray(28)), decipher.final()]).toString('utf8'));
      return body.x >= Date.now() / 1000 ? body.v : null;
    } catch {
      return null;
    }
  }
}
