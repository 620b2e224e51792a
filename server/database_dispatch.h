// The automation face of Database: its 34 members by name and DISPID, from the one description
// of them in server/members.def.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "server/database.h"

namespace kelvo::server {

// Every member as automation lists it: name, DISPID, kind, parameters (types, names, in/out,
// optional), result type and the columns of an array or recordset result.
const std::vector<automation::MemberInfo>& database_members();

// A Database behind its member table. A call's arguments are counted once, then each is read
// and converted once, first to last, straight into the member's typed parameter.
class DatabaseDispatch final : public automation::Dispatch {
 public:
  explicit DatabaseDispatch(std::shared_ptr<Database> target) : target_(std::move(target)) {}

  std::string type_name() const override { return "Dispatch"; }
  const std::vector<automation::MemberInfo>& members() const override { return database_members(); }
  Variant Invoke(automation::DISPID dispid, std::vector<Variant>& args) override;
  Variant Invoke(automation::DISPID dispid, automation::Arguments& args) override;
  using Dispatch::Invoke;
  Database& target() { return *target_; }

 private:
  std::shared_ptr<Database> target_;
};

// A new Database (connection string from the component's folder or KELVO_UDL) behind its
// dispatch table.
std::shared_ptr<DatabaseDispatch> make_database_dispatch();
// The same over a given data-link file.
std::shared_ptr<DatabaseDispatch> make_database_dispatch(const std::string& udl_path);

}  // namespace kelvo::server
