// TDictionary: a hash dictionary that enumerates its pairs in the order
// they were first added, so that everything built from an enumeration is
// deterministic. Replacing a value keeps its place; removing a key keeps the
// order of the rest.
#pragma once

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

template <class K, class V>
struct TDictionaryPair
{
  const K Key;
  V Value;
};

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class TDictionary
{
public:
  using TPair = TDictionaryPair<K, V>;

private:
  using TPairs = std::list<TPair>;

  // Walks the pairs giving one member of each.
  template <class It, auto Member>
  class TMemberIterator
  {
  public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using reference = decltype(((*std::declval<It>()).*Member));
    using value_type = std::remove_cvref_t<reference>;
    using pointer = std::remove_reference_t<reference>*;

    TMemberIterator() = default;
    explicit TMemberIterator(It it) : FIt(it) {}
    reference operator*() const { return (*FIt).*Member; }
    pointer operator->() const { return &((*FIt).*Member); }
    TMemberIterator& operator++()
    {
      ++FIt;
      return *this;
    }
    TMemberIterator operator++(int)
    {
      TMemberIterator old = *this;
      ++FIt;
      return old;
    }
    bool operator==(const TMemberIterator& other) const { return FIt == other.FIt; }

  private:
    It FIt{};
  };

  template <class It>
  struct TRange
  {
    It First, Last;
    It begin() const { return First; }
    It end() const { return Last; }
  };

public:
  using iterator = typename TPairs::iterator;
  using const_iterator = typename TPairs::const_iterator;
  using TKeyIterator = TMemberIterator<const_iterator, &TPair::Key>;
  using TValueIterator = TMemberIterator<iterator, &TPair::Value>;
  using TConstValueIterator = TMemberIterator<const_iterator, &TPair::Value>;

  TDictionary() = default;
  TDictionary(const TDictionary& other) { *this = other; }
  TDictionary(TDictionary&&) noexcept = default;
  TDictionary& operator=(TDictionary&&) noexcept = default;
  TDictionary& operator=(const TDictionary& other)
  {
    if (this != &other)
    {
      // Built whole before the pairs go: other may be a value held here.
      TDictionary copy;
      for (const TPair& pair : other)
        copy.Append(pair.Key, V(pair.Value));
      *this = std::move(copy);
    }
    return *this;
  }

  int Count() const { return static_cast<int>(FPairs.size()); }

  // Raises EListError when the key is present already.
  void Add(const K& key, V value)
  {
    if (FIndex.find(key) != FIndex.end())
      throw EListError("Duplicates not allowed");
    Append(key, std::move(value));
  }

  // Replaces the value of a present key in its place, else appends.
  void AddOrSetValue(const K& key, V value)
  {
    const auto found = FIndex.find(key);
    if (found != FIndex.end())
      found->second->Value = std::move(value);
    else
      Append(key, std::move(value));
  }

  bool TryGetValue(const K& key, V& value) const
  {
    const auto found = FIndex.find(key);
    if (found == FIndex.end())
      return false;
    value = found->second->Value;
    return true;
  }

  bool ContainsKey(const K& key) const { return FIndex.find(key) != FIndex.end(); }

  // The value of a key, or null when it is missing: one lookup where
  // ContainsKey and Items would take two.
  V* FindValue(const K& key)
  {
    const auto found = FIndex.find(key);
    return found == FIndex.end() ? nullptr : &found->second->Value;
  }

  // The value of a key; raises EListError when it is missing.
  V& Items(const K& key) { return Find(key)->Value; }
  const V& Items(const K& key) const { return Find(key)->Value; }

  // Removing a missing key does nothing.
  void Remove(const K& key)
  {
    const auto found = FIndex.find(key);
    if (found == FIndex.end())
      return;
    const iterator pair = found->second;
    FIndex.erase(found);
    FPairs.erase(pair);
  }

  void Clear()
  {
    FIndex.clear();
    FPairs.clear();
  }

  iterator begin() { return FPairs.begin(); }
  iterator end() { return FPairs.end(); }
  const_iterator begin() const { return FPairs.begin(); }
  const_iterator end() const { return FPairs.end(); }

  TRange<TKeyIterator> Keys() const { return {TKeyIterator(FPairs.begin()), TKeyIterator(FPairs.end())}; }
  TRange<TValueIterator> Values() { return {TValueIterator(FPairs.begin()), TValueIterator(FPairs.end())}; }
  TRange<TConstValueIterator> Values() const
  {
    return {TConstValueIterator(FPairs.begin()), TConstValueIterator(FPairs.end())};
  }

private:
  void Append(const K& key, V&& value)
  {
    FPairs.push_back(TPair{key, std::move(value)});
    try
    {
      FIndex.emplace(key, std::prev(FPairs.end()));
    }
    catch (...)
    {
      FPairs.pop_back();
      throw;
    }
  }

  iterator Find(const K& key) const
  {
    const auto found = FIndex.find(key);
    if (found == FIndex.end())
      throw EListError("Item not found");
    return found->second;
  }

  TPairs FPairs;
  std::unordered_map<K, iterator, Hash, Eq> FIndex;
};

// A dictionary that owns its values: removing, replacing or clearing frees them.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
using TObjectDictionary = TDictionary<K, std::unique_ptr<V>, Hash, Eq>;

// Hash and comparison for string keys that ignore ASCII letter case.
struct TCaseInsensitiveHash
{
  size_t operator()(std::string_view text) const noexcept
  {
    uint64_t h = 14695981039346656037ull; // FNV-1a over the lower-cased bytes
    for (char c : text)
    {
      h ^= static_cast<unsigned char>(LowerAsciiChar(c));
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

struct TCaseInsensitiveEqual
{
  bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
};
