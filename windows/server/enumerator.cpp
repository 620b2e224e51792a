// IEnumVARIANT over a list of values taken when the enumeration starts.
#include "windows/server/enumerator.h"

#include <new>

#include "windows/kit/module_state.h"
#include "windows/server/variant_bridge.h"

namespace kelvo::windows {

// Walks a list of values by an index: Next converts items to VARIANTs and advances, Skip and Reset
// move the index alone, and Clone copies both list and index. A new object starts with one
// reference, which belongs to its creator, and Release deletes it at zero. Each enumerator counts
// as one of the module's objects from constructor to destructor.
VariantEnumerator::VariantEnumerator(std::vector<automation::Variant> items, std::size_t position)
    : items_(std::move(items)), position_(position) {
  module_object_created();
}

VariantEnumerator::~VariantEnumerator() { module_object_released(); }

HRESULT VariantEnumerator::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumVARIANT)) return E_NOINTERFACE;
  *object = static_cast<IEnumVARIANT*>(this);
  AddRef();
  return S_OK;
}

ULONG VariantEnumerator::AddRef() { return ++references_; }

ULONG VariantEnumerator::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT VariantEnumerator::Next(ULONG wanted, VARIANT* out, ULONG* fetched) {
  if (fetched) *fetched = 0;
  if (wanted == 0) return S_OK;
  // Without fetched a caller may ask for one item at most: S_OK or S_FALSE then already tells
  // whether it came.
  if (!out || (wanted > 1 && !fetched)) return E_POINTER;
  ULONG given = 0;
  try {
    for (; given < wanted && position_ < items_.size(); ++given, ++position_) {
      VariantInit(&out[given]);
      to_variant(items_[position_], &out[given]);
    }
  } catch (...) {
    for (ULONG i = 0; i < given; ++i) VariantClear(&out[i]);
    return E_OUTOFMEMORY;
  }
  if (fetched) *fetched = given;
  // With five items and the index at 3, Next(4) gives two, sets fetched to 2 and returns S_FALSE.
  return given == wanted ? S_OK : S_FALSE;
}

HRESULT VariantEnumerator::Skip(ULONG count) {
  const std::size_t left = items_.size() - position_;
  // Clamping to what is left keeps position_ at or below the size, so the subtraction above cannot
  // wrap. With five items at index 3, Skip(4) stops at 5 and returns S_FALSE.
  position_ += count < left ? count : left;
  return count <= left ? S_OK : S_FALSE;
}

HRESULT VariantEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT VariantEnumerator::Clone(IEnumVARIANT** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  try {
    *copy = new VariantEnumerator(items_, position_);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace kelvo::windows
