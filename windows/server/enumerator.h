// IEnumVARIANT over a fixed list of values: what For Each and JScript's Enumerator walk.
#pragma once

#include <oaidl.h>

#include <atomic>
#include <vector>

#include "platform/automation/variant.h"

namespace kelvo::windows {

// Holds its own list and an index into it, so two enumerators, a clone included, advance
// independently. Its life is governed by the reference count; copying is deleted, and Clone is the
// way to duplicate one.
class VariantEnumerator final : public IEnumVARIANT {
 public:
  explicit VariantEnumerator(std::vector<automation::Variant> items, std::size_t position = 0);
  ~VariantEnumerator();
  VariantEnumerator(const VariantEnumerator&) = delete;
  VariantEnumerator& operator=(const VariantEnumerator&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* out, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override;

 private:
  // The creator owns this first reference and gives it up with Release.
  std::atomic<ULONG> references_{1};
  std::vector<automation::Variant> items_;
  // Index of the next item to hand out; equal to items_.size() at the end.
  std::size_t position_;
};

}  // namespace kelvo::windows
