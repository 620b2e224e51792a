// Server-side sessions: a random cookie names a record kept here (the answer table included),
// bounded in number and in age.
import { randomBytes } from 'node:crypto';

const maxSessions = 50000;
const maxAgeMs = 2 * 60 * 60 * 1000;

export class Sessions {
  constructor() { this.records = new Map(); }

  // The session of a request, or a new one (with its cookie set on the response).
  of(request, response) {
    const id = cookie(request, 'sid');
    const found = id && this.records.get(id);
    if (found && found.expires > Date.now()) return found.data;
    if (found) this.records.delete(id);
    if (this.records.size >= maxSessions) this.sweep();
    const fresh = randomBytes(32).toString('base64url');
    const data = { csrf: randomBytes(24).toString('base64url') };
    this.records.set(fresh, { data, expires: Date.now() + maxAgeMs });
    response.setHeader('set-cookie', `sid=${fresh}; HttpOnly; SameSite=Strict; Path=/`);
    return data;
  }

  sweep() {
    const now = Date.now();
    for (const [id, record] of this.records) if (record.expires <= now) this.records.delete(id);
    // Still full: the oldest go first (a Map keeps insertion order).
    for (const id of this.records.keys()) {
      if (this.records.size < maxSessions) break;
      this.records.delete(id);
    }
  }
}

function cookie(request, name) {
  for (const part of (request.headers.cookie ?? '').split(';')) {
    const [key, ...rest] = part.trim().split('=');
    if (key === name) return rest.join('=');
  }
  return '';
}
