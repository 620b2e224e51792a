// The quiz data service over HTTP: calls in, typed replies out, the attempt route, and CSV
// reports as a stream.

export class KelvoError extends Error {}

export class Kelvo {
  constructor(baseUrl, token = '') {
    this.baseUrl = baseUrl.replace(/\/$/, '');
    this.headers = token ? { authorization: `Bearer ${token}` } : {};
  }

  // Runs the calls in order on one instance of the service; returns their replies.
  async call(calls) {
    const response = await fetch(`${this.baseUrl}/dispatch`, {
      method: 'POST',
      headers: { ...this.headers, 'content-type': 'application/json' },
      body: JSON.stringify({ calls }),
      signal: AbortSignal.timeout(30000),
    });
    if (response.status !== 200) throw new KelvoError(`data service answered ${response.status}`);
    const { replies } = await response.json();
    return replies;
  }

  // Stores one answer sheet through POST /attempt, which keeps a no-retake test to one stored
  // attempt. { status, body }: 200 stored, 409 taken already, 403 not assigned, 422 refused.
  async attempt(user, test, questions, answers) {
    const response = await fetch(`${this.baseUrl}/attempt`, {
      method: 'POST',
      headers: { ...this.headers, 'content-type': 'application/json' },
      body: JSON.stringify({ user, test, questions, answers }),
      signal: AbortSignal.timeout(30000),
    });
    if (![200, 403, 409, 422].includes(response.status)) throw new KelvoError(`data service answered ${response.status}`);
    return { status: response.status, body: await response.json() };
  }

  // The question statistics of one test (GET /stats/<id>): the parsed JSON, or null when the
  // test does not exist.
  async stats(test) {
    const response = await fetch(`${this.baseUrl}/stats/${Number(test)}`, { headers: this.headers, signal: AbortSignal.timeout(60000) });
    if (response.status === 404) return null;
    if (response.status !== 200) throw new KelvoError(`data service answered ${response.status} for the statistics`);
    return response.json();
  }

  // The CSV report as a fetch Response (its body is a stream), for passing on to the browser.
  async reportCsv(member, query) {
    const url = `${this.baseUrl}/reports/${encodeURIComponent(member)}?${new URLSearchParams({ ...query, format: 'csv' })}`;
    return fetch(url, { headers: this.headers, signal: AbortSignal.timeout(60000) });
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
