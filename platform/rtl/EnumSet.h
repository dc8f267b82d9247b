// TEnumSet: a set of enumerators of one enumeration with up to 32 values,
// stored as a bit mask in which ordinal i is bit i.
#pragma once

#include <cstdint>
#include <initializer_list>

// A set of enumerators: ordinal i is bit i of Value().
template <class E>
class TEnumSet
{
public:
  using TBits = uint32_t;

  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members)
  {
    for (E m : members)
      FBits |= Bit(m);
  }
  static constexpr TEnumSet FromValue(TBits value)
  {
    TEnumSet s;
    s.FBits = value;
    return s;
  }

  constexpr TBits Value() const { return FBits; }
  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr void Include(E m) { FBits |= Bit(m); }
  constexpr void Exclude(E m) { FBits &= ~Bit(m); }
  constexpr bool operator==(const TEnumSet&) const = default;

private:
  static constexpr TBits Bit(E m) { return TBits(1) << static_cast<unsigned>(m); }
  TBits FBits = 0;
};
