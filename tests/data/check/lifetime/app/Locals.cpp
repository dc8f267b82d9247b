// Components by value: only a TScoped frees one as Free does at the end of
// its scope.
#include "lib/Holder.h"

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
}
