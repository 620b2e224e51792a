// Connection: resolving the data-link file, choosing the provider, transactions, errors.
#include "platform/data/connection.h"

#include <atomic>
#include <list>

#include "platform/automation/hresult.h"
#include "platform/data/pool.h"
#include "platform/data/providers.h"
#include "platform/data/udl_cache.h"
#include "platform/system/thread_safety.h"

namespace kelvo::data {

using automation::ComError;
namespace hr = automation::hr;

namespace {
std::atomic<std::uint64_t> prepared_count{0};
std::atomic<std::uint64_t> round_trip_count{0};
}  // namespace

std::uint64_t statements_prepared() { return prepared_count.load(std::memory_order_relaxed); }
void count_statement_prepared() { prepared_count.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t server_round_trips() { return round_trip_count.load(std::memory_order_relaxed); }
void count_server_round_trip() { round_trip_count.fetch_add(1, std::memory_order_relaxed); }

std::string ConnectionTarget::provider() const {
  auto it = properties.find("Provider");
  return it == properties.end() ? "" : it->second;
}

std::string ConnectionTarget::data_source() const {
  auto it = properties.find("Data Source");
  return it == properties.end() ? "" : it->second;
}

namespace {

// A connection string as Open uses it: the target it resolves to and that target's pool key,
// built once. A data-link file's target remembers the parsed file it was built from and is
// built again when the cache hands out another (the file changed).
struct OpenTarget {
  std::shared_ptr<const ParsedUdl> from;  // null for a direct init string
  ConnectionTarget target;
  std::shared_ptr<const std::string> key;
};

std::shared_ptr<const OpenTarget> make_open_target(ConnectionTarget target, std::shared_ptr<const ParsedUdl> from) {
  auto made = std::make_shared<OpenTarget>();
  made->from = std::move(from);
  made->target = std::move(target);
  made->key = std::make_shared<const std::string>(SessionPool::key_of(made->target));
  return made;
}

std::shared_ptr<const OpenTarget> target_from_udl(const std::string& udl_path, std::shared_ptr<const ParsedUdl> parsed) {
  ConnectionTarget target;
  target.init_string = parsed->init_string;
  target.properties = parsed->properties;
  target.base_folder = parent_folder(udl_path);
  return make_open_target(std::move(target), std::move(parsed));
}

// The last few connection strings opened, each parsed once: a process uses one or two. The
// data-link file a string names is still looked at on every Open (UdlCache compares its stamp),
// so a changed file takes effect at the next call.
class OpenTargets {
 public:
  std::shared_ptr<const OpenTarget> get(const std::string& connection_string) KELVO_EXCLUDES(mutex_) {
    std::string udl_path;
    std::shared_ptr<const OpenTarget> known;
    bool found = false;
    {
      system::MutexLock lock(mutex_);
      for (auto it = strings_.begin(); it != strings_.end(); ++it) {
        if (it->text != connection_string) continue;
        strings_.splice(strings_.begin(), strings_, it);
        if (it->udl_path.empty()) return it->resolved;
        udl_path = it->udl_path;
        known = it->resolved;
        found = true;
        break;
      }
    }
    if (!found) {
      // Parsed outside the lock; a malformed string raises and is not kept.
      InitProperties outer = parse_init_string(connection_string);
      if (auto file = outer.find("File Name"); file != outer.end()) {
        udl_path = file->second;
      } else {
        ConnectionTarget target;
        target.init_string = connection_string;
        target.properties = std::move(outer);
        auto direct = make_open_target(std::move(target), nullptr);
        remember(connection_string, "", direct);
        return direct;
      }
    }
    std::shared_ptr<const ParsedUdl> parsed = UdlCache::shared().get(udl_path);
    if (known && known->from == parsed) return known;
    auto fresh = target_from_udl(udl_path, std::move(parsed));
    remember(connection_string, udl_path, fresh);
    return fresh;
  }

 private:
  struct Entry {
    std::string text;
    std::string udl_path;  // empty: a direct init string
    std::shared_ptr<const OpenTarget> resolved;
  };
  static constexpr std::size_t capacity = 8;

  void remember(const std::string& text, const std::string& udl_path, std::shared_ptr<const OpenTarget> resolved)
      KELVO_EXCLUDES(mutex_) {
    system::MutexLock lock(mutex_);
    for (auto it = strings_.begin(); it != strings_.end(); ++it)
      if (it->text == text) {
        strings_.erase(it);
        break;
      }
    strings_.push_front(Entry{text, udl_path, std::move(resolved)});
    if (strings_.size() > capacity) strings_.pop_back();
  }

  system::Mutex mutex_;
  std::list<Entry> strings_ KELVO_GUARDED_BY(mutex_);  // most recently used first
};

std::shared_ptr<const OpenTarget> open_target(const std::string& connection_string) {
  static OpenTargets targets;
  return targets.get(connection_string);
}

}  // namespace

ConnectionTarget resolve_connection_string(const std::string& connection_string) {
  return open_target(connection_string)->target;
}

namespace {
bool same_provider(const std::string& a, const char* b) {
  return !KeyLess{}(a, b) && !KeyLess{}(b, a);
}
}  // namespace

std::unique_ptr<Session> open_session(const ConnectionTarget& target) {
  const std::string provider = target.provider();
  if (provider.empty())
    throw ComError(hr::fail, "The data-link file names no provider (Provider=SQLite or Provider=PostgreSQL)");
  if (same_provider(provider, "SQLite")) return open_sqlite_session(target);
  if (same_provider(provider, "PostgreSQL")) return open_postgres_session(target);
  throw ComError(hr::fail, "Provider cannot be found. It may not be properly installed.");
}

SessionLease::SessionLease(std::unique_ptr<Session> session, std::string pool_key)
    : session_(std::move(session)),
      pool_key_(pool_key.empty() ? nullptr : std::make_shared<const std::string>(std::move(pool_key))) {}

SessionLease::SessionLease(std::unique_ptr<Session> session, std::shared_ptr<const std::string> pool_key)
    : session_(std::move(session)), pool_key_(std::move(pool_key)) {}

SessionLease::~SessionLease() {
  if (!session_) return;
  // A pooled session goes back for the next call; the pool rolls back what a failed call left
  // open, and closes the session if it failed. give_back never throws.
  if (pool_key_ && !pool_key_->empty()) {
    SessionPool::instance().give_back(*pool_key_, std::move(session_));
    return;
  }
  // A transaction left open by a failed call is undone before the session goes; a failure
  // here must not leave the destructor.
  try {
    if (session_->in_transaction()) session_->rollback();
  } catch (...) {
  }
}

Connection::~Connection() { Close(); }

void Connection::Open(const std::string& connection_string, const std::string&, const std::string&) {
  clear_errors();
  if (lease_) throw ComError(hr::fail, "Operation is not allowed when the object is open.");
  try {
    // A changed data-link file is read at the next Open, and names a new pool key.
    std::shared_ptr<const OpenTarget> target = open_target(connection_string);
    lease_ = std::make_shared<SessionLease>(SessionPool::instance().checkout(target->target, *target->key), target->key);
  } catch (const ProviderError& e) {
    record_errors(e.errors());
    throw;
  } catch (const ComError& e) {
    record_errors({e.description()});
    throw;
  }
}

void Connection::Close() { lease_.reset(); }

const ErrorList& Connection::Errors() const {
  static const ErrorList none;
  return errors_ ? *errors_ : none;
}

std::shared_ptr<ErrorList> Connection::error_list() {
  if (!errors_) errors_ = std::make_shared<ErrorList>();
  return errors_;
}

void Connection::clear_errors() {
  if (errors_) errors_->clear();
}

void Connection::record_errors(const ErrorList& errors) { *error_list() = errors; }

std::shared_ptr<SessionLease> Connection::lease() const {
  if (!lease_) throw ComError(hr::fail, "Operation is not allowed when the object is closed.");
  return lease_;
}

long long Connection::Execute(const std::string& sql, const std::vector<Variant>& params) {
  auto lease = this->lease();
  clear_errors();
  try {
    return lease->session().execute(sql, params);
  } catch (const ProviderError& e) {
    record_errors(e.errors());
    throw;
  }
}

void Connection::BeginTrans(bool will_write) {
  auto lease = this->lease();
  clear_errors();
  try {
    lease->session().begin(will_write);
  } catch (const ProviderError& e) {
    record_errors(e.errors());
    throw;
  }
}

void Connection::CommitTrans() {
  auto lease = this->lease();
  clear_errors();
  try {
    lease->session().commit();
  } catch (const ProviderError& e) {
    record_errors(e.errors());
    throw;
  }
}

void Connection::RollbackTrans() {
  auto lease = this->lease();
  lease->session().rollback();
}

Transaction::Transaction(Connection& conn, bool will_write) : conn_(conn) {
  conn_.BeginTrans(will_write);
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    conn_.RollbackTrans();
  } catch (...) {
    // The session is already unusable; the lease discards it.
  }
}

void Transaction::commit() {
  conn_.CommitTrans();
  done_ = true;
}

}  // namespace kelvo::data
