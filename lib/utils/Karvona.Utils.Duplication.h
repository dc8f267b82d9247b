// TKarvonaDuplicator: deep copy of a component and every component it owns,
// field by field through the classes' field tables (only registered fields
// are copied).
//
// References between copied objects are redirected to the copies; references
// out of the copied tree keep the copy's constructor value; parents are
// re-attached to the copied parents. Copies that implement IDuplicatable
// finish themselves (rebuilding containers) once their owned components are
// copied. The source tree is never changed.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/EnumSet.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TClassInfo;
class TComponent;
class TObject;
struct TFieldEntry;
class TKarvonaDuplicator;

// Lets a copied object finish its own copy. Found by dynamic_cast; it has
// nothing to do with the object's lifetime.
class IDuplicatable
{
public:
  virtual void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) = 0;

protected:
  ~IDuplicatable() = default;
};

enum class TDuplicationFlag : uint8_t
{
  dfAsReference,     // part of the set; a copy does not act on it
  dfIgnoreMaterials, // material sources are shared, never copied
};
using TDuplicationFlags = TEnumSet<TDuplicationFlag>;

// A pointer field of Ref (a copy) still waiting for the copy of Source.
struct TKarvonaLateResolveEntry
{
  TObject* Source = nullptr;
  const TFieldEntry* Field = nullptr;
  TObject* Ref = nullptr;
};

using TOnKarvonaDuplicate = TEvent<void(TComponent* source, TComponent* clone, TKarvonaDuplicator* duplicator)>;

class TKarvonaDuplicator
{
public:
  // OnDuplicate starts as DefaultDuplicateHandler.
  TKarvonaDuplicator();
  ~TKarvonaDuplicator() { FLifetime.End(); }
  TKarvonaDuplicator(const TKarvonaDuplicator&) = delete;
  TKarvonaDuplicator& operator=(const TKarvonaDuplicator&) = delete;

  const TLifetime& Lifetime() const { return FLifetime; }

  // The copy of obj, owned by owner (which must be given). A copy keeps no
  // parent unless its parent was copied with it. The copy keeps the source's
  // Name unless the owner already has a component of that name; then it
  // takes a generated name. Exceptions of constructors and Assign propagate;
  // what was copied up to then stays with its new owners.
  //
  // Meant for one call: the maps grow across calls, so objects copied by an
  // earlier call count as copied already.
  //
  // OnDuplicate may free any component, the copies and the sources
  // included, or the duplicator: the copy goes on with what lives (a copy
  // or source freed meanwhile is skipped, and its map entries drop out)
  // and answers null when the copy of obj or the duplicator went.
  TComponent* Duplicate(TComponent* obj, TComponent* owner, TDuplicationFlags flags);

  // The class is one of IgnoreClasses or derives from one.
  bool ClassIgnored(const TClassInfo& componentClass) const;
  // Maps source to its copy (a source mapped twice raises EListError), then
  // resolves the fields that were waiting for it.
  void AddObjectMap(TObject* source, TObject* clone);
  void AddLateResolve(TObject* source, const TFieldEntry* field, TObject* clone);
  // Sets every waiting field whose source has a copy by now; the others wait.
  void RunLateResolve();

  std::vector<const TClassInfo*>& IgnoreClasses() { return FIgnoreClasses; }
  const TDictionary<TObject*, TObject*>& ObjectMap() const { return FObjectMap; }
  // The copy's source parent, for copies whose parent had no copy yet.
  const TDictionary<TObject*, TObject*>& ResolveParent() const { return FResolveParent; }
  // The copy of source, or null (also when either was freed meanwhile).
  TObject* FindCopy(TObject* source) const;

  // Called after each component is copied, its owned components included.
  TOnKarvonaDuplicate OnDuplicate;
  // Lets a clone that is IDuplicatable finish itself.
  static void DefaultDuplicateHandler(TComponent* source, TComponent* clone, TKarvonaDuplicator* duplicator);

private:
  // Null when the copy was freed, or the duplicator (then the caller stops
  // at once).
  TComponent* RawDuplicate(TComponent* source, TComponent* owner);
  // False when a handler freed source, clone or the duplicator meanwhile.
  [[nodiscard]] bool DuplicateChildren(TComponent* source, TComponent* clone);
  // False when a handler freed the copy, the source or this duplicator.
  bool CopyFields(TObject* clone, TObject* source);
  static bool IsReferenceField(const TFieldEntry& field);
  bool MapSubComponent(TObject* clone, TObject* source, TComponent* child);
  // Gives the copy back to owner, renamed when the owner has its name.
  void ReinsertCopy(TComponent* copy, TComponent* owner);
  // Notes a component the maps point at, so a free by a handler is seen.
  void Keep(TObject* object);
  // False for a kept component that was freed; other objects count as alive.
  bool Alive(const TObject* object) const;
  // Drops the map entries whose objects were freed.
  void DropFreed();

  TLifetime FLifetime;
  std::unordered_map<const TObject*, TGuarded<TComponent>> FKept;
  std::vector<const TClassInfo*> FIgnoreClasses;
  TDictionary<TObject*, TObject*> FObjectMap;
  TDictionary<TObject*, TObject*> FResolveParent;
  std::vector<TKarvonaLateResolveEntry> FLateResolve;
  // Every copy this duplicator made.
  std::unordered_set<TObject*> FCopies;
};
