// modRegistry: reading the wizard's installation path from the registry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/automation/variant.h"
#include "platform/registry/registry.h"

namespace kelvo::addin {

// Opens subKey under root, reads valueName and returns it as text: a 32-bit number as its
// decimal digits, the empty text when the value cannot be read. Never fails outward.
std::string GetRegistryString(registry::HKey root, const std::string& subKey,
                              const std::string& valueName);

// Reads a text or 32-bit value of an open key into value. Returns 0, the registry's error
// code when the value cannot be queried (value left as it was), or -1 for any other type.
std::int32_t QueryRegistryValue(registry::HKey key, const std::string& valueName,
                                automation::Variant& value);

}  // namespace kelvo::addin
