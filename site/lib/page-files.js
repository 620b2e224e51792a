// Question pages read from the tests' folders and kept in memory between uses. Each use checks
// the file with one stat (device, inode, size, modification and change times), so a page
// replaced (an upload renames a fresh file over it) or edited in place is read again, while a
// storm of test and review pages reads each page once instead of opening it for every student.
// The kept text is bounded in bytes; the pages used longest ago go first.
import { open, stat } from 'node:fs/promises';

const versionOf = (s) => `${s.dev}:${s.ino}:${s.size}:${s.mtimeNs}:${s.ctimeNs}`;

export class PageFiles {
  // maxPageBytes: the most read of one page; maxBytes: the most kept in all.
  constructor({ maxPageBytes, maxBytes = 32 * 1024 * 1024 }) {
    this.maxPageBytes = maxPageBytes;
    this.maxBytes = maxBytes;
    this.pages = new Map();  // path -> { version, text (a promise), bytes }, oldest use first
    this.bytes = 0;
  }

  // The page's text (its first maxPageBytes bytes as UTF-8); throws when it is missing or no
  // plain file.
  async read(path) {
    const seen = await stat(path, { bigint: true });
    if (!seen.isFile()) throw new Error(`${path} is not a file`);
    // The file opened below is this one or a newer one, so the text is never kept under a
    // version newer than itself: a change in between only costs one more read.
    const version = versionOf(seen);
    let entry = this.pages.get(path);
    if (entry?.version === version) {
      this.pages.delete(path);  // to the end: used last
    } else {
      if (entry) this.forget(path, entry);
      entry = { version, text: this.load(path), bytes: 0 };
    }
    this.pages.set(path, entry);
    let text;
    try {
      text = await entry.text;
    } catch (error) {
      if (this.pages.get(path) === entry) this.forget(path, entry);
      throw error;
    }
    if (!entry.bytes && this.pages.get(path) === entry) {
      entry.bytes = Buffer.byteLength(text) + path.length;
      this.bytes += entry.bytes;
      for (const [oldest, e] of this.pages) {
        if (this.bytes <= this.maxBytes) break;
        this.forget(oldest, e);
      }
    }
    return text;
  }

  forget(path, entry) {
    this.pages.delete(path);
    this.bytes -= entry.bytes;
  }

  async load(path) {
    const handle = await open(path, 'r');
    try {
      const { size } = await handle.stat();
      const buffer = Buffer.allocUnsafe(Math.min(size, this.maxPageBytes));
      let filled = 0;
      while (filled < buffer.length) {
        const { bytesRead } = await handle.read(buffer, filled, buffer.length - filled, filled);
        if (!bytesRead) break;
        filled += bytesRead;
      }
      return buffer.subarray(0, filled).toString('utf8');
    } finally {
      await handle.close();
    }
  }
}
