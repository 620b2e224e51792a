// Late-bound calls on the editor's objects through IDispatch: members found by name, named
// arguments found by name, every failure a status. An owning reference type keeps the
// references the calls hand out.
#pragma once

#include <oaidl.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvo::windows {

// One counted reference to an object's IDispatch (or none).
class DispatchRef {
 public:
  DispatchRef() = default;
  explicit DispatchRef(IDispatch* adopted) : p_(adopted) {}  // takes over one reference
  DispatchRef(const DispatchRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  DispatchRef& operator=(DispatchRef other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~DispatchRef() {
    if (p_) p_->Release();
  }
  IDispatch* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  IDispatch* p_ = nullptr;
};

// An argument by value: text, 16-bit and 32-bit integers, Boolean. The VARIANT is built when
// the call is made.
struct Argument {
  enum class Kind { Text, Int, Bool } kind;
  std::wstring text;
  long number = 0;
  static Argument of(std::wstring t) { return {Kind::Text, std::move(t), 0}; }
  static Argument of(long n) { return {Kind::Int, {}, n}; }
  static Argument boolean(bool b) { return {Kind::Bool, {}, b ? 1 : 0}; }
};

struct NamedArgument {
  std::wstring name;
  Argument value;
};

// Asks COM for an object of the class named by the ProgID (the get-object request with an empty
// path name, which asks for a new object of the class), as IDispatch.
HRESULT create_object(const wchar_t* progid, DispatchRef* result);

// object.name as an object.
HRESULT get_object_property(const DispatchRef& object, const wchar_t* name, DispatchRef* result);
// object.name = value.
HRESULT put_property(const DispatchRef& object, const wchar_t* name, const Argument& value);
// object.name(positional..., named:=...), its result (when wanted) as an object. A member that
// is both a method and a property (Item) is called as either, as automation callers do.
HRESULT call_method(const DispatchRef& object, const wchar_t* name, const std::vector<Argument>& positional,
                    const std::vector<NamedArgument>& named, DispatchRef* result);

}  // namespace kelvo::windows
