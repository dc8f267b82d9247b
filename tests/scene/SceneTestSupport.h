// Shared by the scene tests: an owner for the nodes and small comparisons.
#pragma once

#include "lib/scene/Karvona.Transform.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/fmx/FakeContext3D.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Bit for bit: matrices and quaternions have no equality of their own.
template <class T>
bool SameBits(const T& a, const T& b)
{
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// prefix, "_" and 32 lower-case hexadecimal digits.
inline bool IsGeneratedName(const std::string& name, const std::string& prefix)
{
  const std::string head = prefix + "_";
  return name.size() == head.size() + 32 && name.starts_with(head) &&
         name.find_first_not_of("0123456789abcdef", head.size()) == std::string::npos;
}

class SceneTest : public ::testing::Test
{
protected:
  template <class T>
  T* Make(const std::string& name = "", TComponent* owner = nullptr)
  {
    auto* node = new T(owner ? owner : FRoot.get());
    if (!name.empty())
      node->SetName(name);
    return node;
  }

  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
};
