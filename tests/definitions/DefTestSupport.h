// JSON fixtures for the definition tests.
#pragma once

#include "platform/rtl/Json.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

inline std::unique_ptr<TJSONObject> ParseObject(std::string_view text)
{
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValueOrRaise(text);
  if (!value->Is<TJSONObject>())
    throw EInvalidCast("fixture is no object");
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

