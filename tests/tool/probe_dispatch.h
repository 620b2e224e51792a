// A small object behind a dispatch table, standing in for any automation server in the tests
// of the JSON front door.
#pragma once

#include <memory>
#include <vector>

#include "platform/automation/convert.h"
#include "platform/automation/dispatch.h"

namespace kelvo::test {

struct Probe {
  int calls = 0;
};
using ProbeDispatch = automation::DispatchTable<Probe>;

inline std::shared_ptr<ProbeDispatch> make_probe() {
  using automation::InvokeKind;
  using automation::MemberInfo;
  using automation::ParamType;
  using automation::Variant;
  using Args = std::vector<Variant>;
  using Entry = ProbeDispatch::Entry;
  namespace hr = automation::hr;
  auto entries = std::make_shared<const std::vector<Entry>>(std::vector<Entry>{
      Entry{MemberInfo{"Echo", 1, InvokeKind::Method, 1, 0, {false}},
            [](Probe& p, Args& a) { ++p.calls; return a[0]; }},
      // In/out: adds one to its argument.
      Entry{MemberInfo{"Bump", 2, InvokeKind::Method, 1, 0, {true}},
            [](Probe& p, Args& a) {
              ++p.calls;
              a[0] = Variant::i4(automation::to_i4(a[0]) + 1);
              return Variant::boolean(true);
            }},
      // An optional in/out argument: tells whether it was given, and writes to it when it was.
      Entry{MemberInfo{"Maybe", 3, InvokeKind::Method, 1, 1, {false, true}},
            [](Probe& p, Args& a) {
              ++p.calls;
              const bool given = !a[1].is_missing();
              if (given) a[1] = Variant::text("seen");
              return Variant::boolean(given);
            }},
      Entry{MemberInfo{"Later", 4, InvokeKind::Method, 0, 0, {}},
            [](Probe&, Args&) -> Variant { throw automation::ComError(hr::not_implemented, "Not implemented: Later"); }},
      Entry{MemberInfo{"Calls", 5, InvokeKind::PropertyGet, 0, 0, {}},
            [](Probe& p, Args&) { return Variant::i4(p.calls); }},
      // An in/out Variant left as it came: the reply carries it back whole.
      Entry{MemberInfo{"Keep", 6, InvokeKind::Method, 1, 0, {true}},
            [](Probe& p, Args&) { ++p.calls; return Variant(); }},
      // Typed parameters (Long, Integer, String, Boolean): returns the arguments as they reached
      // the member, in a vector.
      Entry{MemberInfo{"Typed", 7, InvokeKind::Method, 4, 0, {false, false, false, false},
                       {ParamType::Long, ParamType::Integer, ParamType::String, ParamType::Boolean}},
            [](Probe& p, Args& a) {
              ++p.calls;
              automation::SafeArray seen = automation::SafeArray::vector(4);
              seen.elements() = a;
              return Variant::array(std::move(seen));
            }},
      // A typed in/out String: checked before the call, left as the caller passed it.
      Entry{MemberInfo{"Folder", 8, InvokeKind::Method, 1, 0, {true}, {ParamType::String}},
            [](Probe& p, Args&) { ++p.calls; return Variant(); }},
  });
  return std::make_shared<ProbeDispatch>(entries, std::make_shared<Probe>());
}

}  // namespace kelvo::test
