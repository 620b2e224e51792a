// Recordset, Fields and Field as member tables over one shared data::Recordset: a Field reads
// the row the recordset stands on when its Value is asked for, as the platform's own does.
#include "windows/server/recordset_object.h"

#include <oaidl.h>

#include <string>

#include "platform/automation/convert.h"
#include "windows/server/dispatch_object.h"

namespace kelvo::windows {

using automation::ComError;
using automation::InvokeKind;
using automation::MemberInfo;
using automation::ParamType;
using automation::Variant;
using RecordsetRef = std::shared_ptr<data::Recordset>;
namespace hr = automation::hr;

namespace {

// Presents one recordset through three dispatch classes, each with a static member table and an
// Invoke that branches on the DISPID. Calls start at RecordsetDispatch, whose Fields member yields
// a FieldsDispatch or, given a key, a FieldDispatch directly. They share ownership of the same
// recordset, so moving it through one object changes the row that existing Field objects read. A
// member added to a table also needs its branch in that class's Invoke.
MemberInfo get(const char* name, DISPID id, int required = 0, int optional = 0) {
  const std::size_t params = static_cast<std::size_t>(required + optional);
  return MemberInfo{name, id, InvokeKind::PropertyGet, required, optional, std::vector<bool>(params, false),
                    std::vector<ParamType>(params, ParamType::Variant)};
}

// Describes a method whose parameters are all optional Variants, none by reference, so
// invoke_member writes nothing back to the caller. With optional = 3 it accepts zero to three
// arguments.
MemberInfo method(const char* name, DISPID id, int optional = 0) {
  const std::size_t params = static_cast<std::size_t>(optional);
  return MemberInfo{name, id, InvokeKind::Method, 0, optional, std::vector<bool>(params, false),
                    std::vector<ParamType>(params, ParamType::Variant)};
}

// A field's position from a name (any letter case) or a 0-based number.
int field_index(const data::Recordset& rs, const Variant& key) {
  // Text goes to the name lookup even when it looks like a number; other types are converted to an
  // integer position.
  if (key.type() == automation::VarType::BStr) return rs.FieldIndex(key.as_text());
  const std::int32_t at = automation::to_i4(key);
  // With three fields, 0 to 2 pass, while -1 and 3 throw bad_index.
  if (at < 0 || at >= rs.FieldCount())
    throw ComError(hr::bad_index, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
  return at;
}

class FieldDispatch final : public automation::Dispatch {
 public:
  FieldDispatch(RecordsetRef rs, int index) : rs_(std::move(rs)), index_(index) {}
  std::string type_name() const override { return "Field"; }
  const std::vector<MemberInfo>& members() const override {
    // DISPID_VALUE marks the default member, so a client that evaluates the Field object itself
    // gets its Value.
    static const std::vector<MemberInfo> table{get("Value", DISPID_VALUE), get("Name", 1)};
    return table;
  }
  Variant Invoke(automation::DISPID id, std::vector<Variant>&) override {
    if (id == DISPID_VALUE) return rs_->Value(index_);
    if (id == 1) return Variant::text(rs_->FieldName(index_));
    throw ComError(hr::member_not_found, "Member not found");
  }
  using Dispatch::Invoke;

 private:
  RecordsetRef rs_;
  // Checked by whoever creates the object, through field_index or the loop bound in items();
  // Invoke uses it as it stands.
  int index_;
};

Variant field(const RecordsetRef& rs, const Variant& key) {
  return Variant::object(std::make_shared<FieldDispatch>(rs, field_index(*rs, key)));
}

class FieldsDispatch final : public automation::Dispatch, public Enumerable {
 public:
  explicit FieldsDispatch(RecordsetRef rs) : rs_(std::move(rs)) {}
  std::string type_name() const override { return "Fields"; }
  const std::vector<MemberInfo>& members() const override {
    static const std::vector<MemberInfo> table{get("Item", DISPID_VALUE, 1), get("Count", 1)};
    return table;
  }
  Variant Invoke(automation::DISPID id, std::vector<Variant>& args) override {
    // invoke_member refuses a call without the key before it gets here; for a direct caller at()
    // throws rather than reading past the end.
    if (id == DISPID_VALUE) return field(rs_, args.at(0));
    if (id == 1) return Variant::i4(rs_->FieldCount());
    throw ComError(hr::member_not_found, "Member not found");
  }
  using Dispatch::Invoke;
  // Builds a new Field for each column, in column order. The list is fixed once returned, but the
  // values read through it still follow the recordset's current row.
  std::vector<Variant> items() override {
    std::vector<Variant> all;
    for (int i = 0; i < rs_->FieldCount(); ++i)
      all.push_back(Variant::object(std::make_shared<FieldDispatch>(rs_, i)));
    return all;
  }

 private:
  RecordsetRef rs_;
};

// fields_id is DISPID_VALUE (0), which makes Fields the default member: rs("Name") arrives as
// Fields with one argument. The others count up from 1 to close_id at 8, so a name inserted in the
// middle renumbers those after it.
enum : DISPID { fields_id = DISPID_VALUE, eof_id = 1, bof_id, count_id, next_id, first_id, last_id, rows_id, close_id };

class RecordsetDispatch final : public automation::Dispatch {
 public:
  explicit RecordsetDispatch(RecordsetRef rs) : rs_(std::move(rs)) {}
  std::string type_name() const override { return "Recordset"; }
  const std::vector<MemberInfo>& members() const override {
    static const std::vector<MemberInfo> table{
        get("Fields", fields_id, 0, 1), get("EOF", eof_id),        get("BOF", bof_id),
        get("RecordCount", count_id),   method("MoveNext", next_id), method("MoveFirst", first_id),
        method("MoveLast", last_id),    method("GetRows", rows_id, 3), method("Close", close_id)};
    return table;
  }
  Variant Invoke(automation::DISPID id, std::vector<Variant>& args) override {
    switch (id) {
      case fields_id:
        // An omitted key can come as no argument or as the missing value, and both give the whole
        // collection. With a key the result is the same kind of Field that Fields.Item returns.
        if (args.empty() || args[0].is_missing()) return Variant::object(std::make_shared<FieldsDispatch>(rs_));
        return field(rs_, args[0]);
      case eof_id: return Variant::boolean(rs_->Eof());
      case bof_id: return Variant::boolean(rs_->Bof());
      case count_id: return Variant::i4(static_cast<std::int32_t>(rs_->RecordCount()));
      case next_id: rs_->MoveNext(); return Variant();
      case first_id: rs_->MoveFirst(); return Variant();
      case last_id: rs_->MoveLast(); return Variant();
      case rows_id: return get_rows(args);
      case close_id: rs_->Close(); return Variant();
      default: throw ComError(hr::member_not_found, "Member not found");
    }
  }
  using Dispatch::Invoke;

 private:
  // GetRows(Rows, Start, Fields): all remaining rows of every field; asking for a row count,
  // a start or a field list is refused rather than answered with something else.
  Variant get_rows(const std::vector<Variant>& args) {
    if (!args.empty() && !args[0].is_missing() && automation::to_i4(args[0]) != -1)
      throw ComError(hr::invalid_arg, "GetRows reads all remaining rows only: pass -1 or nothing");
    // Placeholders left empty by the caller arrive as missing values and pass; a real value in
    // either position throws invalid_arg.
    for (std::size_t i = 1; i < args.size(); ++i)
      if (!args[i].is_missing()) throw ComError(hr::invalid_arg, "GetRows takes no start or field list");
    return Variant::array(rs_->GetRows());
  }

  RecordsetRef rs_;
};

}  // namespace

// dispatch_for wraps the result in a DispatchObject, which keeps it, and through it the recordset,
// alive until the last COM reference goes.
std::shared_ptr<automation::Dispatch> make_recordset_dispatch(RecordsetRef recordset) {
  return std::make_shared<RecordsetDispatch>(std::move(recordset));
}

}  // namespace kelvo::windows
