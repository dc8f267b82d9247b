// JSON and file fixtures for the definition tests.
#pragma once

#include "platform/rtl/Json.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

inline std::unique_ptr<TJSONObject> ParseObject(std::string_view text)
{
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValueOrRaise(text);
  // Checked before release, so on a raise the parsed value is still owned and gets freed, and the
  // cast below is valid.
  if (!value->Is<TJSONObject>())
    throw EInvalidCast("fixture is no object");
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}
