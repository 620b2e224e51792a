// Password hashing and verification over libsodium (Argon2id).
#include "server/passwords.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <string_view>

#include "platform/automation/hresult.h"
#include "platform/system/processors.h"
#include "platform/system/thread_safety.h"

namespace kelvo::server {

using automation::ComError;
namespace hr = automation::hr;

namespace {

// sodium_init() once per process; a function-local static is initialised exactly once even
// when several instances log users in at the same time.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw ComError(hr::fail, "The password library could not be initialised.");
}

// A fixed-size digest of a plain value, so the comparison below takes the same time whatever
// the two lengths are and wherever they first differ.
void digest(const std::string& text, unsigned char (&out)[crypto_generichash_BYTES]) {
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
}

// Reads a decimal parameter at text[at] in the form the hash writer produces: digits only, no
// sign, no leading zero, at most 10 digits (so it always fits). False for anything else.
bool read_parameter(std::string_view text, std::size_t& at, unsigned long long& value) {
  std::size_t begin = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 11)
    value = value * 10 + static_cast<unsigned>(text[at++] - '0');
  const std::size_t digits = at - begin;
  return digits >= 1 && digits <= 10 && !(digits > 1 && text[begin] == '0');
}

bool take(std::string_view text, std::size_t& at, std::string_view expected) {
  if (text.substr(at, expected.size()) != expected) return false;
  at += expected.size();
  return true;
}

// Whether a stored hash is in exactly the form "$argon2id$v=19$m=M,t=T,p=P$..." with every
// parameter within the limits. The library reads the same canonical digits the same way, so
// what is checked here is what it would spend.
bool cost_within_limits(std::string_view stored) {
  std::size_t at = 0;
  unsigned long long memory = 0, passes = 0, lanes = 0;
  return take(stored, at, "$argon2id$v=19$m=") && read_parameter(stored, at, memory) &&
         take(stored, at, ",t=") && read_parameter(stored, at, passes) && take(stored, at, ",p=") &&
         read_parameter(stored, at, lanes) && take(stored, at, "$") && memory <= max_hash_memory_kib &&
         passes >= 1 && passes <= max_hash_passes && lanes >= 1 && lanes <= max_hash_lanes;
}

// A counting semaphore over the memory-hard work: a caller past the limit waits for a slot
// (each holder's work is bounded by the cost limits), so a storm of logins never holds more
// than one hash's memory per core it may run on.
class HashSlots {
 public:
  HashSlots() : limit_(system::usable_processors()) {}
  std::size_t limit() const { return limit_; }
  std::size_t peak() KELVO_EXCLUDES(mutex_) {
    system::MutexLock lock(mutex_);
    return peak_;
  }
  void acquire() KELVO_EXCLUDES(mutex_) {
    system::MutexLock lock(mutex_);
    while (busy_ >= limit_) lock.wait(freed_);
    peak_ = std::max(peak_, ++busy_);
    ++made_;
  }
  std::size_t made() KELVO_EXCLUDES(mutex_) {
    system::MutexLock lock(mutex_);
    return made_;
  }
  void release() KELVO_EXCLUDES(mutex_) {
    {
      system::MutexLock lock(mutex_);
      --busy_;
    }
    freed_.notify_one();
  }

 private:
  const std::size_t limit_;
  system::Mutex mutex_;
  std::condition_variable freed_;
  std::size_t busy_ KELVO_GUARDED_BY(mutex_) = 0;
  std::size_t peak_ KELVO_GUARDED_BY(mutex_) = 0;
  std::size_t made_ KELVO_GUARDED_BY(mutex_) = 0;
};

HashSlots& hash_slots() {
  static HashSlots slots;
  return slots;
}

// Holds one slot for the life of a hash computation.
struct HashSlot {
  HashSlot() { hash_slots().acquire(); }
  ~HashSlot() { hash_slots().release(); }
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
};

}  // namespace

std::size_t max_concurrent_hash_checks() { return hash_slots().limit(); }
std::size_t peak_concurrent_hash_checks() { return hash_slots().peak(); }
std::size_t hash_checks_made() { return hash_slots().made(); }

std::string hash_password(const std::string& password) {
  ensure_sodium();
  char stored[crypto_pwhash_STRBYTES];
  // Argon2id with 19 MiB, 2 passes and one lane: guessing from a stolen table stays expensive
  // while a login costs a fraction of the library's 64 MiB interactive setting.
  HashSlot slot;
  if (crypto_pwhash_str_alg(stored, password.data(), password.size(), new_hash_passes,
                            new_hash_memory_kib * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw ComError(hr::out_of_memory, "The password could not be hashed: not enough memory.");
  return stored;
}

bool is_password_hash(const std::string& stored) {
  return stored.starts_with(crypto_pwhash_argon2id_STRPREFIX);
}

bool password_matches(const std::string& stored, const std::string& password) {
  ensure_sodium();
  if (is_password_hash(stored)) {
    // A value with embedded NULs or over the library's length is no hash we wrote.
    if (stored.size() >= crypto_pwhash_STRBYTES || stored.find('\0') != std::string::npos) return false;
    // A hash that names a cost beyond the limits fails like a wrong password, before any work.
    if (!cost_within_limits(stored)) return false;
    HashSlot slot;
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
  }
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  digest(stored, a);
  digest(password, b);
  bool same = sodium_memcmp(a, b, sizeof a) == 0;
  sodium_memzero(a, sizeof a);
  sodium_memzero(b, sizeof b);
  return same;
}

void check_against_stand_in(const std::string& password) {
  static const std::string stand_in = [] {
    ensure_sodium();
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    std::string text(reinterpret_cast<const char*>(secret), sizeof secret);
    sodium_memzero(secret, sizeof secret);
    std::string hash = hash_password(text);
    sodium_memzero(text.data(), text.size());
    return hash;
  }();
  (void)password_matches(stand_in, password);
}

std::string password_library_version() { return sodium_version_string(); }

}  // namespace kelvo::server
