// The name under which a record type is held in a TValue. Kept apart from
// Value.h so that record headers can name themselves without pulling it in.
#pragma once

#include <string_view>

// The type name of a record held in a TValue; declared per type with
// KARVONA_VALUE_TYPE at global scope.
template <typename T>
struct TValueTypeName;

#define KARVONA_VALUE_TYPE(Type, Name)              \
  template <>                                       \
  struct TValueTypeName<Type>                       \
  {                                                 \
    static constexpr std::string_view Value = Name; \
  }
