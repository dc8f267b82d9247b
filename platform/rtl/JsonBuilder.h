// Internal to the JSON layer and its readers: the pool of built trees and
// the tree builder that the JSON parser and the BSON reader share.
#pragma once

#include "platform/rtl/Json.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// The memory of one built tree below its root: values, member lists, and
// the text their strings, numbers and keys view. Bump allocation in growing
// chunks, given back all at once with the root. Values land in the order
// they were built, so walking a tree walks memory forward.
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

  // A block of its own (a whole input text), leaving the running chunk as it is.
  char* AllocateBlock(size_t size)
  {
    FChunks.emplace_back(new char[size]);
    return FChunks.back().get();
  }

  std::string_view CopyText(std::string_view text)
  {
    if (text.empty())
      return std::string_view("", 0);
    char* copy = static_cast<char*>(Allocate(text.size()));
    std::memcpy(copy, text.data(), text.size());
    return std::string_view(copy, text.size());
  }

  // Set once anything on the heap hangs below a pooled container, so the
  // root must walk its tree when it goes; until then it frees the pool only.
  bool HeapMembers = false;

private:
  void Grow(size_t size)
  {
    // Chunks stay at 64 KiB or less, below malloc's mmap threshold, so the
    // next tree reuses them instead of mapping and faulting fresh pages.
    FChunkSize = std::min<size_t>(FChunkSize * 2, size_t{64} << 10);
    const size_t length = std::max(FChunkSize, size);
    FChunks.emplace_back(new char[length]);
    FNext = FChunks.back().get();
    FLeft = length;
  }

  std::vector<std::unique_ptr<char[]>> FChunks;
  char* FNext = nullptr;
  size_t FLeft = 0;
  size_t FChunkSize = 4096;
};

// Builds one tree from events in document order. The root is a heap object
// that owns the pool; everything below it lives in the pool, and so does
// the text it views. The members of open containers wait on scratch stacks
// and are copied into the pool in one exactly sized block when their
// container closes.
class TJSONBuilder
{
public:
  TJSONBuilder() : FPool(std::make_unique<TJSONArena>()) {}
  TJSONBuilder(const TJSONBuilder&) = delete;
  TJSONBuilder& operator=(const TJSONBuilder&) = delete;
  ~TJSONBuilder();

  TJSONArena& Pool() noexcept { return *FPool; }
  size_t Depth() const noexcept { return FStack.size(); }
  // The kind of the innermost open container; only while Depth() > 0.
  TJSONKind OpenKind() const noexcept { return FStack.back().Container->Kind(); }
  // Whether the innermost open object has a key waiting for its value.
  bool HasKey() const noexcept { return FHasKey; }

  // The texts handed to these stay where they are: they must lie in Pool().
  void PooledKey(std::string_view key);
  void PooledString(std::string_view text) { Attach(MakeString(text, TJSONKind::String, true)); }
  // text must be a valid JSON number.
  void PooledNumber(std::string_view text) { Attach(MakeString(text, TJSONKind::Number, true)); }

  // The same with a copy of the text: short ones inside the value, others
  // in the pool.
  void Key(std::string_view key) { PooledKey(FPool->CopyText(key)); }
  void String(std::string_view text) { Attach(MakeString(text, TJSONKind::String, false)); }
  void Number(std::string_view text) { Attach(MakeString(text, TJSONKind::Number, false)); }

  void Null() { Attach(Make<TJSONNull>()); }
  void Bool(bool value)
  {
    if (value)
      Attach(Make<TJSONTrue>());
    else
      Attach(Make<TJSONFalse>());
  }
  // A value made elsewhere; the tree takes it over.
  void Value(std::unique_ptr<TJSONValue> value);

  void StartObject() { Open(Make<TJSONObject>()); }
  void StartArray() { Open(Make<TJSONArray>()); }
  // Closes the innermost open container.
  void End();

  // The finished tree; null while a container is open or before any value.
  TJSONValue* Root() const noexcept { return FStack.empty() ? FRoot : nullptr; }
  std::unique_ptr<TJSONValue> TakeRoot();

  // Frees what a value owns: a heap value entirely, a pooled container its
  // heap members. Pooled scalars own nothing.
  static void Release(TJSONValue* value) noexcept;
  // A heap copy of the text, for keys and strings made one by one.
  static const char* CopyToHeap(std::string_view text);

  // For TJSONNumber and Clone.
  static std::unique_ptr<TJSONValue> HeapNumber(std::string_view text)
  {
    return std::unique_ptr<TJSONValue>(new TJSONNumber(TJSONNumber::FromTextTag{}, text));
  }

private:
  struct TFrame
  {
    TJSONValue* Container;
    size_t First;  // its first member on the scratch stack
  };

  // Below the root, in the pool; the root itself on the heap.
  template <class T, class... TArgs>
  TJSONValue* Make(TArgs&&... args)
  {
    if (FStack.empty())
      return new T(std::forward<TArgs>(args)...);
    T* value = new (FPool->Allocate(sizeof(T))) T(std::forward<TArgs>(args)...);
    value->FInPool = true;
    return value;
  }

  // pooled: text lies in the pool already, else it is copied.
  TJSONValue* MakeString(std::string_view text, TJSONKind kind, bool pooled);
  void Attach(TJSONValue* value);
  void Open(TJSONValue* container);

  std::unique_ptr<TJSONArena> FPool;
  TJSONValue* FRoot = nullptr;
  bool FHasKey = false;
  std::vector<TFrame> FStack;
  std::vector<TJSONPair> FPairs;
  std::vector<TJSONChild> FItems;
};
