// Connection: resolving the data-link file, choosing the provider, transactions, errors.
#include "platform/data/connection.h"

#include <atomic>

#include "platform/automation/hresult.h"
#include "platform/data/pool.h"
#include "platform/data/providers.h"
#include "platform/data/udl_cache.h"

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

ConnectionTarget resolve_connection_string(const std::string& connection_string) {
  InitProperties outer = parse_init_string(connection_string);
  ConnectionTarget target;
  if (auto file = outer.find("File Name"); file != outer.end()) {
    // Read again only when the file changed since it was last read.
    std::shared_ptr<const ParsedUdl> parsed = UdlCache::shared().get(file->second);
    target.init_string = parsed->init_string;
    target.properties = parsed->properties;
    target.base_folder = parent_folder(file->second);
    return target;
  }
  target.init_string = connection_string;
  target.properties = parse_init_string(target.init_string);
  return target;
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
    : session_(std::move(session)), pool_key_(std::move(pool_key)) {}

SessionLease::~SessionLease() {
  if (!session_) return;
  // A pooled session goes back for the next call; the pool rolls back what a failed call left
  // open, and closes the session if it failed. give_back never throws.
  if (!pool_key_.empty()) {
    SessionPool::instance().give_back(pool_key_, std::move(session_));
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
    ConnectionTarget target = resolve_connection_string(connection_string);
    std::string key = SessionPool::key_of(target);
    lease_ = std::make_shared<SessionLease>(SessionPool::instance().checkout(target, key), key);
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
