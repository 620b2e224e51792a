// An ADO-like connection: opened from a connection string that names a data-link file, it
// holds one engine session until it is closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/session.h"
#include "platform/data/udl.h"

namespace kelvo::data {

// What a connection string resolves to: the provider's name and its init properties, with
// the folder that relative data sources are taken from.
struct ConnectionTarget {
  std::string init_string;  // as read, the pool's key
  InitProperties properties;
  std::string base_folder;
  // Only for setting a database up: an embedded engine may create its file.
  bool create_if_missing = false;
  std::string provider() const;
  std::string data_source() const;
};

// Reads "File Name=<udl>" (read again whenever the file changed, see UdlCache) or a direct
// init string. The connection string itself is parsed once and kept (a few are).
ConnectionTarget resolve_connection_string(const std::string& connection_string);

// Opens a new session with the provider the target names. Unknown providers raise.
std::unique_ptr<Session> open_session(const ConnectionTarget& target);

// The session a Connection and its recordsets share; it goes back (or away) when the last
// of them lets go.
class SessionLease {
 public:
  explicit SessionLease(std::unique_ptr<Session> session, std::string pool_key = {});
  // The key shared with the target it was opened for, so a call copies no key.
  SessionLease(std::unique_ptr<Session> session, std::shared_ptr<const std::string> pool_key);
  ~SessionLease();
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;
  Session& session() { return *session_; }

 private:
  std::unique_ptr<Session> session_;
  std::shared_ptr<const std::string> pool_key_;  // null: not pooled
};

// The provider's errors of a connection's last failed operation. The recordsets opened on a
// connection share its list, since a recordset may outlive the Connection object.
using ErrorList = std::vector<std::string>;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // User name and password are accepted for the ADO shape and not used: credentials live in
  // the data-link file or the engine's own configuration.
  void Open(const std::string& connection_string, const std::string& user = "",
            const std::string& password = "");
  void Close();
  bool IsOpen() const { return lease_ != nullptr; }

  // Runs a statement that returns no rows, with bound parameters; the rows it changed.
  long long Execute(const std::string& sql, const std::vector<Variant>& params = {});

  // One unit of work: BeginTrans(true) takes the write lock at once, so a transaction that
  // will write never fails half-way for a lock it could not upgrade.
  void BeginTrans(bool will_write = true);
  void CommitTrans();
  void RollbackTrans();

  // The provider's errors of the last failed operation, in the engine's order.
  const ErrorList& Errors() const;

  // For Recordset: the open session (raises when closed) and the shared error list.
  std::shared_ptr<SessionLease> lease() const;
  std::shared_ptr<ErrorList> error_list();
  void clear_errors();
  void record_errors(const ErrorList& errors);

 private:
  std::shared_ptr<SessionLease> lease_;
  // Made at the first failure or the first recordset, so that a Connection is built without
  // allocating (members build theirs before they start catching failures).
  std::shared_ptr<ErrorList> errors_;
};

// Rolls back on scope exit unless committed: a failure leaves the earlier state whole.
class Transaction {
 public:
  explicit Transaction(Connection& conn, bool will_write = true);
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace kelvo::data
