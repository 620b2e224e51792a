// A pass-through file layer (VFS) over the engine's default one that counts log commits and
// syncs; every call is forwarded unchanged to the real layer.
#include "bench/disk_counter.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kelvo::bench {
namespace {

// Each file opened through this layer is a CountingFile whose method table updates a counter where
// one applies and then calls the real file stored behind it. install_disk_counter has to run
// first, because it sets real_vfs, which the vfs_ functions use without checking. vfs_open notes
// whether a file is a write-ahead log, and file_write and file_sync choose their counter by that
// note. The counters are shared by all connections and only grow, so the cost of one piece of work
// is the difference between two disk_counts() readings.
std::atomic<std::uint64_t> wal_commits{0}, wal_syncs{0}, other_syncs{0};

sqlite3_vfs* real_vfs = nullptr;
// SQLite keeps the pointer it is given at registration, so this object must live as long as the
// process.
sqlite3_vfs counting_vfs;

// Our file object, followed in the same block by the real layer's own file object.
struct CountingFile {
  // Must stay the first member: the engine holds a sqlite3_file pointer, and the casts back to
  // CountingFile need both to share one address.
  sqlite3_file base;
  // Points into the same block, so it is never freed on its own.
  sqlite3_file* real;
  bool is_wal;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }

// A log frame starts with a 24-byte header whose second word is the database size after the
// commit on a commit frame and 0 on any other; the log's own header is 32 bytes at offset 0.
bool is_commit_frame_header(const void* data, int size, sqlite3_int64 offset) {
  // Frame headers are recognised by being written alone as 24 bytes. With 4096-byte pages they
  // start at offsets 32, 4152, 8272 and so on, while page contents fail the size test.
  if (size != 24 || offset < 32) return false;
  const auto* b = static_cast<const unsigned char*>(data);
  // Only zero or non-zero matters, so the four bytes are combined without regard to byte order: 0,
  // 0, 0, 100 is a commit and four zeros are not.
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

int file_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  // Only the real file is closed here; the block holding both objects belongs to the engine.
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int file_read(sqlite3_file* f, void* data, int size, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), data, size, offset);
}
int file_write(sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
  // Counted before the write is forwarded, so a write that fails is counted too.
  if (reinterpret_cast<CountingFile*>(f)->is_wal && is_commit_frame_header(data, size, offset)) ++wal_commits;
  return real_of(f)->pMethods->xWrite(real_of(f), data, size, offset);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int file_sync(sqlite3_file* f, int flags) {
  ++(reinterpret_cast<CountingFile*>(f)->is_wal ? wal_syncs : other_syncs);
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int file_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int file_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int file_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int file_control(sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); }
int file_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int file_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
// The four shared-memory calls carry the write-ahead log's index, so log mode depends on their
// being forwarded.
int file_shm_map(sqlite3_file* f, int page, int page_size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, page_size, extend, out);
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int file_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int file_fetch(sqlite3_file* f, sqlite3_int64 offset, int size, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, size, out);
}
int file_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, p);
}

// The entries are positional and must follow the order of sqlite3_io_methods. Several share a
// signature, file_lock and file_unlock for instance, so swapping them would still compile.
const sqlite3_io_methods counting_methods = {
    3,           file_close,     file_read,        file_write,    file_truncate,  file_sync,
    file_size,   file_lock,      file_unlock,      file_reserved, file_control,   file_sector,
    file_device, file_shm_map,   file_shm_lock,    file_shm_barrier, file_shm_unmap, file_fetch,
    file_unfetch};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<CountingFile*>(f);
  // The real object starts right after ours, in the extra room that szOsFile asks for.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->is_wal = (flags & SQLITE_OPEN_WAL) != 0;
  file->base.pMethods = nullptr;
  const int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out_flags);
  // The engine calls xClose only when pMethods is set; a failed open leaves it unset.
  if (file->real->pMethods) {
    // Only version-3 files are wrapped in the version-3 table; the unix layer's files are.
    if (file->real->pMethods->iVersion < 3) {
      // The engine will not close this file, since base.pMethods is still null, so it has to be
      // closed here.
      file->real->pMethods->xClose(file->real);
      return SQLITE_CANTOPEN;
    }
    // Set even when rc is an error, as long as the real layer left its own methods in place; the
    // engine then calls file_close, which passes the close on.
    file->base.pMethods = &counting_methods;
  }
  return rc;
}

// The real layer gets its own sqlite3_vfs pointer, here and in the functions below, because it may
// keep private data there.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs->xDelete(real_vfs, name, sync_dir); }
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { real_vfs->xDlError(real_vfs, size, out); }
// Declares a function that takes a library handle and a symbol name and returns a pointer to a
// function.
void (*vfs_dl_sym(sqlite3_vfs*, void* lib, const char* symbol))(void) {
  return real_vfs->xDlSym(real_vfs, lib, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* lib) { real_vfs->xDlClose(real_vfs, lib); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) { return real_vfs->xRandomness(real_vfs, size, out); }
int vfs_sleep(sqlite3_vfs*, int microseconds) { return real_vfs->xSleep(real_vfs, microseconds); }
int vfs_current_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int vfs_last_error(sqlite3_vfs*, int size, char* out) { return real_vfs->xGetLastError(real_vfs, size, out); }
int vfs_current_time_64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }

}  // namespace

void install_disk_counter() {
  static std::once_flag once;
  // If the setup throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    // Must come before registration; afterwards the default would be the counting layer, which
    // would then forward to itself.
    real_vfs = sqlite3_vfs_find(nullptr);
    // Version 2 is the first with xCurrentTimeInt64, which is forwarded below.
    if (!real_vfs || real_vfs->iVersion < 2) throw std::runtime_error("no usable default file layer");
    std::memset(&counting_vfs, 0, sizeof counting_vfs);
    counting_vfs.iVersion = 2;
    // The engine allocates this many bytes per file: if ours takes 24 and the real one 120, it is
    // 144.
    counting_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + real_vfs->szOsFile;
    counting_vfs.mxPathname = real_vfs->mxPathname;
    counting_vfs.zName = "kelvo-disk-counter";
    counting_vfs.xOpen = vfs_open;
    counting_vfs.xDelete = vfs_delete;
    counting_vfs.xAccess = vfs_access;
    counting_vfs.xFullPathname = vfs_full_pathname;
    counting_vfs.xDlOpen = vfs_dl_open;
    counting_vfs.xDlError = vfs_dl_error;
    counting_vfs.xDlSym = vfs_dl_sym;
    counting_vfs.xDlClose = vfs_dl_close;
    counting_vfs.xRandomness = vfs_randomness;
    counting_vfs.xSleep = vfs_sleep;
    counting_vfs.xCurrentTime = vfs_current_time;
    counting_vfs.xGetLastError = vfs_last_error;
    counting_vfs.xCurrentTimeInt64 = vfs_current_time_64;
    // The 1 makes this layer the default, so connections that name no layer use it.
    if (sqlite3_vfs_register(&counting_vfs, 1) != SQLITE_OK) throw std::runtime_error("cannot register the counting file layer");
  });
}

// The three loads are separate, so the values belong together only while no other thread is
// writing or syncing.
DiskCounts disk_counts() { return {wal_commits.load(), wal_syncs.load(), other_syncs.load()}; }

}  // namespace kelvo::bench
