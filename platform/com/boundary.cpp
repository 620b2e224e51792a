// Turning failures into status codes at a module's edge.
#include "platform/com/boundary.h"

#include <new>

namespace kelvo::com {

namespace {

using automation::ComError;

// Made when the module loads, so that reporting a failed allocation needs no allocation.
const ComError out_of_memory_error(automation::hr::out_of_memory, "Out of memory");

}  // namespace

HRESULT status_of(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const ComError& e) {
    // A failure must never read as success, whatever code it was given.
    return e.code() < 0 ? e.code() : hr::unexpected;
  } catch (const std::bad_alloc&) {
    return automation::hr::out_of_memory;
  } catch (...) {
    return hr::unexpected;
  }
}

HRESULT ObjectFactory::CreateInstance(std::shared_ptr<automation::Object>* object) {
  if (!object) return automation::hr::invalid_arg;
  object->reset();
  return at_module_boundary([&] {
    std::shared_ptr<automation::Object> made = make_();
    if (!made) return hr::unexpected;
    *object = std::move(made);
    return automation::hr::ok;
  });
}

HRESULT ObjectFactory::LockServer(bool lock) {
  lock ? ++locks_ : --locks_;
  return automation::hr::ok;
}

namespace {

// Runs one call, passing a ComError with a failure status through and turning anything else
// into one.
template <typename Call>
automation::Variant guarded_call(Call&& call) {
  try {
    return call();
  } catch (const ComError& e) {
    if (e.code() < 0) throw;
    throw ComError(hr::unexpected, e.description());
  } catch (const std::bad_alloc&) {
    throw out_of_memory_error;
  } catch (const std::exception& e) {
    throw ComError(hr::unexpected, e.what());
  } catch (...) {
    throw ComError(hr::unexpected, "Catastrophic failure");
  }
}

}  // namespace

automation::Variant BoundaryDispatch::Invoke(automation::DISPID dispid, std::vector<automation::Variant>& args) {
  return guarded_call([&] { return inner_->Invoke(dispid, args); });
}

automation::Variant BoundaryDispatch::Invoke(automation::DISPID dispid, automation::Arguments& args) {
  return guarded_call([&] { return inner_->Invoke(dispid, args); });
}

}  // namespace kelvo::com
