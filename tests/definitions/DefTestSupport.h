// JSON and file fixtures for the definition tests.
#pragma once

#include "platform/rtl/Json.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

inline std::unique_ptr<TJSONObject> ParseObject(std::string_view text)
{
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValueOrRaise(text);
  if (!value->Is<TJSONObject>())
    throw EInvalidCast("fixture is no object");
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TTempFolder
{
public:
  TTempFolder()
  {
    FPath = std::filesystem::temp_directory_path() /
            ("karvona-defs-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TTempFolder() { std::filesystem::remove_all(FPath); }
  std::string Path() const { return FPath.string(); }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};
