// The edge of a loadable module: its exports, its class factory and the objects it hands out
// turn every failure inside into a status code (a ComError for calls by member name).
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/com/class_factory.h"

namespace kelvo::com {

// The status of a failure: a ComError's own code, out_of_memory for a failed allocation,
// unexpected for anything else.
HRESULT status_of(std::exception_ptr failure) noexcept;

// Runs the body of one export; an exception out of it becomes its status instead.
template <typename Body>
HRESULT at_module_boundary(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return status_of(std::current_exception());
  }
}

// A module's class factory: make builds one instance (and may throw anything); `locks`
// counts the server locks that DllCanUnloadNow sees.
class ObjectFactory final : public ClassFactory {
 public:
  using Make = std::shared_ptr<automation::Object> (*)();
  ObjectFactory(Make make, std::atomic<long>& locks) : make_(make), locks_(locks) {}
  HRESULT CreateInstance(std::shared_ptr<automation::Object>* object) override;
  HRESULT LockServer(bool lock) override;

 private:
  Make make_;
  std::atomic<long>& locks_;
};

// A callable object as a module hands it out: calls pass to the object inside, and a failure
// other than a ComError comes out as a ComError carrying its status.
class BoundaryDispatch final : public automation::Dispatch {
 public:
  explicit BoundaryDispatch(std::shared_ptr<automation::Dispatch> inner) : inner_(std::move(inner)) {}
  std::string type_name() const override { return inner_->type_name(); }
  const std::vector<automation::MemberInfo>& members() const override { return inner_->members(); }
  automation::Variant Invoke(automation::DISPID dispid, std::vector<automation::Variant>& args) override;
  automation::Variant Invoke(automation::DISPID dispid, automation::Arguments& args) override;
  using Dispatch::Invoke;

 private:
  std::shared_ptr<automation::Dispatch> inner_;
};

}  // namespace kelvo::com
