// The quiz data service over HTTP: calls in, typed replies out, the attempt route, and CSV
// reports as a stream.

import { Agent, request as httpRequest } from 'node:http';

export class KelvoError extends Error {}

// Largest reply read into memory (a delivered test's answer table is a few hundred KB).
const maxReplyBytes = 64 * 1024 * 1024;

// One site process's connections to the data service: kept alive and bounded in number, so a
// storm of pages waits for a free connection here instead of opening more than `kelvo serve`
// takes from one address (its per-address limit, 64 by default).
export class Kelvo {
  constructor(baseUrl, token = '', { connections = Number(process.env.KELVO_CONNECTIONS ?? 32) } = {}) {
    this.url = new URL(baseUrl.replace(/\/$/, ''));
    if (this.url.protocol !== 'http:') throw new KelvoError('the data service is reached over http://');
    this.headers = token ? { authorization: `Bearer ${token}` } : {};
    this.agent = new Agent({ keepAlive: true, maxSockets: connections, maxFreeSockets: connections });
  }

  // { status, headers, stream }: the reply with its body unread.
  send(method, path, { body, headers = {}, timeout = 30000 } = {}) {
    return new Promise((done, fail) => {
      const outgoing = httpRequest({
        host: this.url.hostname, port: this.url.port || 80, method, path, agent: this.agent, timeout,
        headers: { ...this.headers, ...headers, ...(body === undefined ? {} : { 'content-length': Buffer.byteLength(body) }) },
      }, (reply) => done({ status: reply.statusCode, headers: reply.headers, stream: reply }));
      outgoing.on('timeout', () => outgoing.destroy(new KelvoError('the data service did not answer in time')));
      outgoing.on('error', (error) => fail(error instanceof KelvoError ? error : new KelvoError(`the data service cannot be reached: ${error.code ?? error.message}`)));
      outgoing.end(body);
    });
  }

  // The reply's body parsed as JSON, within maxReplyBytes.
  async sendJson(method, path, options) {
    const reply = await this.send(method, path, options);
    const parts = [];
    let size = 0;
    for await (const part of reply.stream) {
      size += part.length;
      if (size > maxReplyBytes) {
        reply.stream.destroy();
        throw new KelvoError('the data service\'s reply is too large');
      }
      parts.push(part);
    }
    const text = Buffer.concat(parts).toString('utf8');
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      if (reply.status === 200) throw new KelvoError('the data service\'s reply cannot be read');
    }
    return { status: reply.status, body: json };
  }

  // Runs the calls in order on one instance of the service; returns their replies.
  async call(calls) {
    const { status, body } = await this.sendJson('POST', '/dispatch', {
      body: JSON.stringify({ calls }), headers: { 'content-type': 'application/json' },
    });
    if (status !== 200) throw new KelvoError(`data service answered ${status}`);
    return body.replies;
  }

  // Stores one answer sheet through POST /attempt, which keeps a no-retake test to one stored
  // attempt. { status, body }: 200 stored, 409 taken already, 403 not assigned, 422 refused.
  async attempt(user, test, questions, answers) {
    const reply = await this.sendJson('POST', '/attempt', {
      body: JSON.stringify({ user, test, questions, answers }), headers: { 'content-type': 'application/json' },
    });
    if (![200, 403, 409, 422].includes(reply.status)) throw new KelvoError(`data service answered ${reply.status}`);
    return reply;
  }

  // The question statistics of one test (GET /stats/<id>): the parsed JSON, or null when the
  // test does not exist.
  async stats(test) {
    const { status, body } = await this.sendJson('GET', `/stats/${Number(test)}`, { timeout: 60000 });
    if (status === 404) return null;
    if (status !== 200) throw new KelvoError(`data service answered ${status} for the statistics`);
    return body;
  }

  // The CSV report as { status, stream }, for passing on to the browser.
  async reportCsv(member, query) {
    const path = `/reports/${encodeURIComponent(member)}?${new URLSearchParams({ ...query, format: 'csv' })}`;
    return this.send('GET', path, { timeout: 60000 });
  }
}

export const call = (member, ...args) => ({ member, args });

// The plain value of a reply's result; a reply that raised becomes an exception.
export function value(reply) {
  if (reply.error) throw new KelvoError(`${reply.error.hresult}: ${reply.error.description}`);
  return plain(reply.result);
}

// Typed JSON to plain JavaScript: arrays stay arrays of plain values, recordsets become
// { fields, rows }.
export function plain(typed) {
  if (typed === null || typed === undefined) return null;
  if (typed.vt === 'Array') return typed.v === null ? null : deep(typed.v);
  if (typed.vt === 'Recordset') return typed.v === null ? null : { fields: typed.fields, rows: typed.rows.map(deep) };
  if (typed.vt === 'Empty' || typed.vt === 'Null') return null;
  return typed.v;
}

function deep(v) {
  return Array.isArray(v) ? v.map(deep) : plain(v);
}

// A two-dimensional typed array (lower bounds 0) from rows of typed cells.
export function typedMatrix(rows, columns) {
  return { vt: 'Array', bounds: [[0, rows.length - 1], [0, columns - 1]], v: rows };
}

// The one-row placeholder of the array members: a first cell of 0 means "nothing found".
export const isPlaceholder = (rows) => !Array.isArray(rows) || rows.length === 0 || rows[0][0] === 0;
