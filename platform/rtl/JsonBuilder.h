// Internal to the JSON module: the arena of parsed trees and direct access
// to the containers, for the parser and for Clone.
#pragma once

#include "platform/rtl/Json.h"

#include <algorithm>
#include <new>
#include <utility>

// Bump allocation in growing chunks; memory is given back all at once.
// Chunks stay at 64 KiB or less, below malloc's mmap threshold, so the next
// parse reuses them instead of mapping and faulting in fresh pages.
class TJSONArena
{
public:
  void* Allocate(size_t size)
  {
    size = (size + 7) & ~size_t{7};
    if (size > FLeft)
      Grow(size);
    void* memory = FNext;
    FNext += size;
    FLeft -= size;
    return memory;
  }

private:
  void Grow(size_t size)
  {
    FChunkSize = std::min<size_t>(FChunkSize * 2, size_t{64} << 10);
    const size_t length = std::max(FChunkSize, size);
    FChunks.emplace_back(new char[length]);
    FNext = FChunks.back().get();
    FLeft = length;
  }

  std::vector<std::unique_ptr<char[]>> FChunks;
  char* FNext = nullptr;
  size_t FLeft = 0;
  size_t FChunkSize = 2048;
};

class TJSONBuilder
{
public:
  // A value in arena, or on the heap when arena is null.
  template <class T, class... TArgs>
  static TJSONChild Make(TJSONArena* arena, TArgs&&... args)
  {
    if (!arena)
      return TJSONChild(new T(std::forward<TArgs>(args)...));
    T* value = new (arena->Allocate(sizeof(T))) T(std::forward<TArgs>(args)...);
    value->FInArena = true;
    return TJSONChild(value);
  }

  // text must be a valid JSON number.
  static TJSONChild NumberFromText(TJSONArena* arena, std::string_view text)
  {
    return Make<TJSONNumber>(arena, TJSONNumber::FromTextTag{}, text);
  }

  static TJSONChild StringFromText(TJSONArena* arena, std::string_view text)
  {
    return Make<TJSONString>(arena, TJSONKind::String, text);
  }

  // Hands the arena of a parsed tree to its root container.
  static void SetArena(TJSONValue& root, std::unique_ptr<TJSONArena> arena)
  {
    if (root.Kind() == TJSONKind::Object)
      static_cast<TJSONObject&>(root).FArena = std::move(arena);
    else if (root.Kind() == TJSONKind::Array)
      static_cast<TJSONArray&>(root).FArena = std::move(arena);
  }

  static TJSONObject::TPairs& Pairs(TJSONObject& object) noexcept { return object.FPairs; }
  static TJSONArray::TItems& Items(TJSONArray& array) noexcept { return array.FItems; }
  static TJSONChild& PairValue(TJSONPair& pair) noexcept { return pair.FValue; }
};
