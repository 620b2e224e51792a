// Question files uploaded by a teacher into a test's folder: a multipart form read with
// bounds on its size and number of files, each file's name and type checked, and each file
// written so that nothing can land outside the folder (no path in a name, no following of a
// link already in the folder).
import { randomBytes } from 'node:crypto';
import { lstat, mkdir, readdir, realpath, rename, rm, writeFile } from 'node:fs/promises';
import { extname, join, sep } from 'node:path';
import busboy from 'busboy';

export const uploadLimits = { fileBytes: 4 * 1024 * 1024, files: 20, requestBytes: 24 * 1024 * 1024, folderFiles: 1000 };

// A plain name: no path, no leading dot, nothing a shell or a URL would read differently.
const plainName = /^[A-Za-z0-9_][\w.-]{0,99}$/;

// The types a question page may use, by extension, with how the content must begin (so a
// script named .png is refused); pages must be UTF-8 text.
const startsWith = (...bytes) => (b) => bytes.every((x, i) => b[i] === x);
const fourCc = (text, at = 0) => (b) => b.subarray(at, at + text.length).toString('latin1') === text;
const kinds = {
  '.htm': 'page', '.html': 'page', '.css': 'text',
  '.png': startsWith(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a),
  '.jpg': startsWith(0xff, 0xd8, 0xff), '.jpeg': startsWith(0xff, 0xd8, 0xff),
  '.gif': fourCc('GIF8'),
  '.webp': (b) => fourCc('RIFF')(b) && fourCc('WEBP', 8)(b),
  '.mp3': (b) => fourCc('ID3')(b) || (b[0] === 0xff && (b[1] & 0xe0) === 0xe0),
  '.ogg': fourCc('OggS'),
  '.mp4': fourCc('ftyp', 4),
};

export class UploadError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const isUtf8Text = (data) => {
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(data);
    return !text.includes('\0');
  } catch {
    return false;
  }
};

// Why this file may not be stored, or '' when it may.
export function refusal(name, data) {
  if (!plainName.test(name)) return `"${name}": a file name may hold only letters, digits, "-", "_" and "." (no folder, not starting with ".")`;
  const kind = kinds[extname(name).toLowerCase()];
  if (!kind) return `"${name}": only question pages (.htm, .html), style sheets (.css), images (.png, .jpg, .gif, .webp) and sound or video (.mp3, .ogg, .mp4) may be uploaded`;
  if (!data.length) return `"${name}" is empty`;
  if (kind === 'page' || kind === 'text') return isUtf8Text(data) ? '' : `"${name}" is not UTF-8 text`;
  return kind(data) ? '' : `"${name}" is not what its name says it is`;
}

// The form's fields and files, in memory within the limits; a file beyond its bound or one
// file too many fails the whole upload (413), after the rest of the body is read and dropped.
export function readUpload(request) {
  const type = request.headers['content-type'] ?? '';
  if (!/^multipart\/form-data\b/i.test(type)) return Promise.reject(new UploadError(415, 'A file upload form is expected.'));
  if (Number(request.headers['content-length'] ?? 0) > uploadLimits.requestBytes)
    return Promise.reject(new UploadError(413, `An upload holds at most ${uploadLimits.requestBytes / 1048576} MiB.`));
  return new Promise((done, fail) => {
    const fields = new Map();
    const files = [];
    let problem = null;
    let seen = 0;
    let parser;
    try {
      parser = busboy({
        headers: request.headers, preservePath: true,
        limits: { fileSize: uploadLimits.fileBytes, files: uploadLimits.files, fields: 20, fieldSize: 4096, parts: uploadLimits.files + 20 },
      });
    } catch {
      return fail(new UploadError(400, 'The upload form cannot be read.'));
    }
    parser.on('field', (name, text) => fields.set(name, text));
    parser.on('file', (field, stream, { filename }) => {
      const parts = [];
      stream.on('data', (part) => parts.push(part));
      stream.on('limit', () => { problem ??= new UploadError(413, `"${filename}" is larger than ${uploadLimits.fileBytes / 1048576} MiB.`); });
      stream.on('end', () => { if (filename) files.push({ name: filename, data: Buffer.concat(parts) }); });
    });
    parser.on('filesLimit', () => { problem ??= new UploadError(413, `At most ${uploadLimits.files} files at a time.`); });
    parser.on('partsLimit', () => { problem ??= new UploadError(413, 'The upload form has too many parts.'); });
    parser.on('error', () => fail(new UploadError(400, 'The upload form cannot be read.')));
    parser.on('close', () => (problem ? fail(problem) : done({ fields, files })));
    // A body without a length is counted as it comes.
    request.on('data', (part) => {
      seen += part.length;
      if (seen > uploadLimits.requestBytes) {
        request.destroy();
        fail(new UploadError(413, `An upload holds at most ${uploadLimits.requestBytes / 1048576} MiB.`));
      }
    });
    request.pipe(parser);
  });
}

// Writes the files into `folder` (made if missing), which must lie inside `root`. Each file is
// written under a fresh name and renamed over its own, so a link of the same name already in
// the folder is replaced, never followed. Returns the names written.
export async function storeFiles(root, folder, files) {
  await mkdir(folder, { recursive: true });
  const base = await realpath(root);
  const real = await realpath(folder);
  if (!real.startsWith(base + sep)) throw new UploadError(400, 'This test\'s folder lies outside the web.');
  const present = new Set(await readdir(real));
  const added = files.filter((f) => !present.has(f.name)).length;
  if (present.size + added > uploadLimits.folderFiles) throw new UploadError(413, `A test's folder holds at most ${uploadLimits.folderFiles} files.`);
  for (const f of files) {
    const existing = await lstat(join(real, f.name)).catch(() => null);
    if (existing && existing.isDirectory()) throw new UploadError(400, `"${f.name}" is a folder.`);
  }
  for (const f of files) {
    const temporary = join(real, `.upload-${randomBytes(9).toString('hex')}`);
    try {
      await writeFile(temporary, f.data, { flag: 'wx', mode: 0o644 });
      await rename(temporary, join(real, f.name));
    } catch (error) {
      await rm(temporary, { force: true });
      throw error;
    }
  }
  return files.map((f) => f.name);
}

// The plain files of a test's folder, for the teachers' list.
export async function folderFiles(folder) {
  const names = await readdir(folder).catch(() => []);
  return names.filter((n) => plainName.test(n)).sort();
}
