#include "platform/rtl/JsonBuilder.h"

#include <limits>

namespace
{

// Member lists are counted in ints at the interface.
uint32_t CheckedCount(size_t count)
{
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EInvalidOperation("too many members in one JSON container");
  return static_cast<uint32_t>(count);
}

template <class TMember>
TMember* CopyToPool(TJSONArena& pool, const TMember* first, uint32_t count)
{
  if (count == 0)
    return nullptr;
  auto* copy = static_cast<TMember*>(pool.Allocate(sizeof(TMember) * count));
  std::memcpy(static_cast<void*>(copy), first, sizeof(TMember) * count);
  return copy;
}

}  // namespace

TJSONBuilder::~TJSONBuilder()
{
  // A finished tree goes with its root, which takes the pool along.
  if (FStack.empty())
  {
    TakeRoot();
    return;
  }
  // An unfinished one: the open containers have no members yet, and the
  // finished ones wait on the scratch stacks.
  for (const TJSONPair& pair : FPairs)
    if (pair.FValue)
      Release(pair.FValue);
  for (TJSONValue* item : FItems)
    Release(item);
  Release(FRoot);
}

void TJSONBuilder::Release(TJSONValue* value) noexcept
{
  if (!value->FInPool)
    delete value;
  else if (value->Kind() == TJSONKind::Object || value->Kind() == TJSONKind::Array)
    value->~TJSONValue();
}

const char* TJSONBuilder::CopyToHeap(std::string_view text)
{
  char* copy = new char[text.size()];
  std::memcpy(copy, text.data(), text.size());
  return copy;
}

void TJSONBuilder::PooledKey(std::string_view key)
{
  if (key.size() > std::numeric_limits<uint32_t>::max())
    throw EArgumentException("JSON key longer than 4 GiB");
  // A second key before a value takes the first one's place.
  if (!FHasKey)
    FPairs.emplace_back();
  TJSONPair& pair = FPairs.back();
  pair.FKey = key.empty() ? "" : key.data();
  pair.FKeySize = static_cast<uint32_t>(key.size());
  pair.FOwnsKey = false;
  pair.FValue = nullptr;
  FHasKey = true;
}

TJSONValue* TJSONBuilder::MakeString(std::string_view text, TJSONKind kind, bool pooled)
{
  // The root owns its text; below it, the value views the pool.
  if (FStack.empty())
  {
    if (kind == TJSONKind::Number)
      return HeapNumber(text).release();
    return new TJSONString(text);
  }
  if (text.size() > std::numeric_limits<uint32_t>::max())
    throw EArgumentException("JSON string longer than 4 GiB");
  // tag says where the text lives: inside the value or in the pool.
  auto place = [&](auto tag) -> TJSONValue* {
    TJSONString* value = kind == TJSONKind::Number
                           ? new (FPool->Allocate(sizeof(TJSONNumber))) TJSONNumber(tag, text)
                           : new (FPool->Allocate(sizeof(TJSONString))) TJSONString(tag, kind, text);
    value->FInPool = true;
    return value;
  };
  if (!pooled && !text.empty() && text.size() <= TJSONString::kInlineText)
    return place(TJSONString::InlineTag{});
  if (!pooled)
    text = FPool->CopyText(text);
  return place(TJSONString::PooledTag{});
}

void TJSONBuilder::Value(std::unique_ptr<TJSONValue> value)
{
  if (!value)
    throw EArgumentException("a JSON container cannot hold a null value");
  Attach(value.release());
}

void TJSONBuilder::Attach(TJSONValue* value)
{
  if (FStack.empty())
  {
    // A later value at the top replaces the earlier one.
    if (FRoot)
      Release(FRoot);
    FRoot = value;
    return;
  }
  if (!value->FInPool)
    FPool->HeapMembers = true;
  if (OpenKind() == TJSONKind::Object)
  {
    if (!FHasKey)
    {
      Release(value);
      throw EInvalidOperation("JSON object member without a key");
    }
    FPairs.back().FValue = value;
    FHasKey = false;
  }
  else
    FItems.push_back(value);
}

void TJSONBuilder::Open(TJSONValue* container)
{
  if (container->FInPool)
  {
    if (container->Kind() == TJSONKind::Object)
      static_cast<TJSONObject*>(container)->FPool = FPool.get();
    else
      static_cast<TJSONArray*>(container)->FPool = FPool.get();
  }
  Attach(container);
  const bool isObject = container->Kind() == TJSONKind::Object;
  FStack.push_back({container, isObject ? FPairs.size() : FItems.size()});
}

void TJSONBuilder::End()
{
  const TFrame frame = FStack.back();
  if (frame.Container->Kind() == TJSONKind::Object)
  {
    // A key left without a value is dropped with its object.
    if (FHasKey)
    {
      FPairs.pop_back();
      FHasKey = false;
    }
    const uint32_t count = CheckedCount(FPairs.size() - frame.First);
    TJSONPair* pairs = CopyToPool(*FPool, FPairs.data() + frame.First, count);
    static_cast<TJSONObject*>(frame.Container)->FPairs.SetPooled(pairs, count);
    FPairs.resize(frame.First);
  }
  else
  {
    const uint32_t count = CheckedCount(FItems.size() - frame.First);
    TJSONChild* items = CopyToPool(*FPool, FItems.data() + frame.First, count);
    static_cast<TJSONArray*>(frame.Container)->FItems.SetPooled(items, count);
    FItems.resize(frame.First);
  }
  FStack.pop_back();
  // The members of the enclosing object carry on after this value.
  FHasKey = false;
}

std::unique_ptr<TJSONValue> TJSONBuilder::TakeRoot()
{
  if (!FStack.empty() || FRoot == nullptr)
    return nullptr;
  TJSONValue* root = FRoot;
  FRoot = nullptr;
  if (root->Kind() == TJSONKind::Object)
    static_cast<TJSONObject*>(root)->FPool = FPool.release();
  else if (root->Kind() == TJSONKind::Array)
    static_cast<TJSONArray*>(root)->FPool = FPool.release();
  // A later tree gets a pool of its own.
  if (!FPool)
    FPool = std::make_unique<TJSONArena>();
  return std::unique_ptr<TJSONValue>(root);
}
