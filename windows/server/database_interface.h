// The dual interface _Database as a C++ vtable: the 34 members of server/members.def after
// IDispatch's seven slots, in the order of the type library, each an HRESULT with its
// [out, retval] last; a property's function is named get_<name>.
#pragma once

#include <oaidl.h>

// The C++ type of each described type, passed by value, and by reference (in/out, optional).
#define KELVO_COM_String BSTR
#define KELVO_COM_Long long
#define KELVO_COM_Integer short
#define KELVO_COM_Boolean VARIANT_BOOL
#define KELVO_COM_Variant VARIANT
#define KELVO_COM_Recordset IDispatch*

// Applies F to each parameter of a run whose parameters each expand to "(Kind, Type, name),"
// (the run then ends in an empty element). At most eight parameters.
#define KELVO_EACH(F, ...) KELVO_EACH_PICK(__VA_ARGS__, KELVO_EACH_9, KELVO_EACH_8, KELVO_EACH_7, KELVO_EACH_6, \
                                           KELVO_EACH_5, KELVO_EACH_4, KELVO_EACH_3, KELVO_EACH_2, KELVO_EACH_1)(F, __VA_ARGS__)
#define KELVO_EACH_PICK(a1, a2, a3, a4, a5, a6, a7, a8, a9, which, ...) which
#define KELVO_EACH_1(F, end)
#define KELVO_EACH_2(F, x, ...) F x KELVO_EACH_1(F, __VA_ARGS__)
#define KELVO_EACH_3(F, x, ...) F x KELVO_EACH_2(F, __VA_ARGS__)
#define KELVO_EACH_4(F, x, ...) F x KELVO_EACH_3(F, __VA_ARGS__)
#define KELVO_EACH_5(F, x, ...) F x KELVO_EACH_4(F, __VA_ARGS__)
#define KELVO_EACH_6(F, x, ...) F x KELVO_EACH_5(F, __VA_ARGS__)
#define KELVO_EACH_7(F, x, ...) F x KELVO_EACH_6(F, __VA_ARGS__)
#define KELVO_EACH_8(F, x, ...) F x KELVO_EACH_7(F, __VA_ARGS__)
#define KELVO_EACH_9(F, x, ...) F x KELVO_EACH_8(F, __VA_ARGS__)

// A parameter in a C++ signature.
#define KELVO_SIGNATURE(kind, type, name) KELVO_SIGNATURE_##kind(type, name)
#define KELVO_SIGNATURE_In(type, name) KELVO_COM_##type name,
#define KELVO_SIGNATURE_InOut(type, name) KELVO_COM_##type* name,
#define KELVO_SIGNATURE_Optional(type, name) KELVO_COM_##type* name,

namespace kelvo::windows {

#define KELVO_IN(type, name) (In, type, name),
#define KELVO_INOUT(type, name) (InOut, type, name),
#define KELVO_OPTIONAL(type, name) (Optional, type, name),
#define KELVO_COLUMN(name)
#define KELVO_METHOD(name, dispid, type, params, columns) \
  virtual HRESULT STDMETHODCALLTYPE name(KELVO_EACH(KELVO_SIGNATURE, params) KELVO_COM_##type* result) = 0;
#define KELVO_GETTER(name, dispid, type, columns) virtual HRESULT STDMETHODCALLTYPE get_##name(KELVO_COM_##type* result) = 0;

struct DatabaseInterface : public IDispatch {
#include "server/members.def"
};

#undef KELVO_METHOD
#undef KELVO_GETTER
#undef KELVO_IN
#undef KELVO_INOUT
#undef KELVO_OPTIONAL
#undef KELVO_COLUMN

}  // namespace kelvo::windows
