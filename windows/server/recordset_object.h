// The report recordset as automation callers see it: Recordset, its Fields collection and each
// Field, over the core's data::Recordset (which keeps its connection until the last is released).
#pragma once

#include <memory>

#include "platform/automation/dispatch.h"
#include "platform/data/recordset.h"

namespace kelvo::windows {

// Members: Fields (default; with an index it is Fields.Item, so rs("Login") and rs(0) read a
// field), EOF, BOF, RecordCount, MoveNext, MoveFirst, MoveLast, GetRows, Close.
std::shared_ptr<automation::Dispatch> make_recordset_dispatch(std::shared_ptr<data::Recordset> recordset);

}  // namespace kelvo::windows
