// Automation status codes (HRESULT values) and the error that carries one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo::automation {

using HRESULT = std::int32_t;

// The codes the system raises or reports; values are the platform's own.
namespace hr {
constexpr HRESULT ok = 0;
constexpr HRESULT not_implemented = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT fail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT out_of_memory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT invalid_arg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT member_not_found = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT param_not_found = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT type_mismatch = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT unknown_name = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT overflow = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT bad_index = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT bad_param_count = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT div_by_zero = static_cast<HRESULT>(0x80020012u);
constexpr HRESULT subscript_out_of_range = static_cast<HRESULT>(0x800A0009u);
constexpr HRESULT invalid_use_of_null = static_cast<HRESULT>(0x800A005Eu);
// Provider-level failure of a data operation (the engine's description carries the detail).
constexpr HRESULT provider_error = static_cast<HRESULT>(0x80004005u);
}  // namespace hr

// "0x80020005": the form HRESULTs take in replies and logs.
std::string hresult_hex(HRESULT code);

// A failure inside the platform layers: an HRESULT plus a human-readable description.
class ComError : public std::runtime_error {
 public:
  ComError(HRESULT code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  HRESULT code() const noexcept { return code_; }
  std::string description() const { return what(); }

 private:
  HRESULT code_;
};

}  // namespace kelvo::automation
