// Components by value: only a TScoped frees one as Free does at the end of
// its scope.
#include "app/Host.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

void Locals()
{
  TTarget bare(nullptr);
  static TDerivedTarget kept(nullptr);
  TScoped<TTarget> scoped(nullptr);
  TTarget* pointer = new TTarget(nullptr);
  auto shared = std::make_shared<TTarget>(nullptr);
  std::optional<TDerivedTarget> maybe;
  const char* text = "TTarget quoted(nullptr);";
  using TAliasTarget = TTarget;
  TAliasTarget aliased(nullptr);
  auto made = TTarget(nullptr);
  const auto& bound = TDerivedTarget{nullptr};
  auto braced{TTarget(nullptr)};
  auto parens(TDerivedTarget(nullptr));
  auto qualified = ns::TInNamespace(nullptr);
  ns::TInNamespace named(nullptr);
  typedef TTarget TTypedefTarget;
  TTypedefTarget viaTypedef(nullptr);
  const TTarget constant(nullptr);
  auto* fine = new TTarget(nullptr);
  fine->Free();
  pointer->Free();
  (void)text;
}

// The spellings a reader by pattern missed.
void Spellings()
{
  TTarget const constAfter(nullptr);
  auto const autoConst = TTarget(nullptr);
  decltype(auto) deduced = TDerivedTarget(nullptr);
  std::map<int, TTarget> byKey;
  std::pair<int, TTarget>* paired = nullptr;
  std::unique_ptr<std::vector<TTarget>> ownedList;
  std::unique_ptr<TTarget> owned;
  // Holds nothing: an alias, and an assignment whose name starts with auto.
  typedef const TTarget TConstAlias;
  TConstAlias* aliasPointer = nullptr;
  std::string automatic;
  automatic = TTarget(nullptr).ClassName();
  (void)paired;
  (void)aliasPointer;
}

template <class T>
void InTemplate()
{
  std::optional<ns::TInNamespace> maybe;
  std::vector<ns::TInNamespace> list;
  auto shared = std::make_shared<ns::TInNamespace>(nullptr);
  T value{};
  (void)value;
}

template void InTemplate<int>();
