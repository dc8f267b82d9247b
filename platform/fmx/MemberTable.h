// Member tables: the named members of a class that animations, by-name
// property writes and by-name calls may reach. Only registered members are
// reachable, so names read from files cannot touch anything else.
//
// Each class has an ordered table, looked up ignoring case, that falls back
// to its base class's table. Declare one in the class's .cpp:
//
//   KARVONA_MEMBERS(TPosition3D)
//   {
//     members.Value<TPoint3D>("Point", [](TPosition3D& p) { return p.Point(); },
//                             [](TPosition3D& p, const TPoint3D& v) { p.SetPoint(v); });
//   }
#pragma once

#include "platform/fmx/Object.h"
#include "platform/rtl/Value.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TMemberKind { Object, Value, Method };

class TComponent;

class TMemberEntry
{
public:
  std::string Name;
  TMemberKind Kind = TMemberKind::Value;

  // Object: the held object (may be null).
  std::function<TObject*(TObject&)> GetObject;

  // Value: the value's type name ("TPoint3D", "Single", "TArray<TPoint3D>"
  // ...), a getter and an optional setter.
  std::string TypeName;
  std::function<TValue(TObject&)> GetValue;
  std::function<void(TObject&, const TValue&)> SetValue;

  // Method: parameter type names and the invoker.
  std::vector<std::string> ParamTypes;
  std::function<TValue(TObject&, std::span<const TValue>)> Invoker;

  bool Writable() const { return Kind == TMemberKind::Value && static_cast<bool>(SetValue); }
  // Raises EInvalidOperation for a member without setter; a value of another
  // type raises EInvalidCast. The setter's call outs are sites of the
  // caller's line (the call-out switch, CallOut.h).
  void Write(TObject& instance, const TValue& value, const char* file = __builtin_FILE(),
             unsigned line = __builtin_LINE()) const;
  TValue Read(TObject& instance) const;
  // Raises EArgumentException when the argument count differs from the
  // parameter count; conversions of arguments may raise EInvalidCast.
  TValue Call(TObject& instance, std::span<const TValue> args) const;
};

// The member of that name (ignoring case) in the class or its bases, else null.
const TMemberEntry* FindMember(const TClassInfo& info, std::string_view name);

// Walks a dotted path from root:
//   1. a segment that names an Object member is followed;
//   2. otherwise, on a TFmxObject, the first child whose name matches the
//      segment (ignoring case) and on which the rest of the path resolves;
// the last segment names the member. On success instance and member are set,
// lastSegment (when given) receives the last segment and holder (when
// given) the last component on the path: the instance lives as long as it.
bool ResolveMemberPath(TObject* root, std::string_view path, TObject*& instance, const TMemberEntry*& member,
                       std::string* lastSegment = nullptr, TComponent** holder = nullptr);

namespace MemberTableDetail
{
void AddEntry(const TClassInfo& info, TMemberEntry entry);
}

template <class T>
class TMemberTableBuilder
{
public:
  // A member object, e.g. a TPosition3D.
  template <class Get>
  TMemberTableBuilder& Object(std::string name, Get get)
  {
    TMemberEntry e;
    e.Name = std::move(name);
    e.Kind = TMemberKind::Object;
    e.GetObject = [get](TObject& o) -> TObject* { return get(static_cast<T&>(o)); };
    Add(std::move(e));
    return *this;
  }

  // A value of type V; the type name is TValue's name of V.
  template <class V, class Get>
  TMemberTableBuilder& Value(std::string name, Get get)
  {
    TMemberEntry e = MakeValue<V>(std::move(name), get);
    Add(std::move(e));
    return *this;
  }
  template <class V, class Get, class Set>
  TMemberTableBuilder& Value(std::string name, Get get, Set set)
  {
    TMemberEntry e = MakeValue<V>(std::move(name), get);
    e.SetValue = [set](TObject& o, const TValue& v) { set(static_cast<T&>(o), v.AsType<V>()); };
    Add(std::move(e));
    return *this;
  }

  // A method taking TValue arguments; paramTypes name what it expects.
  template <class Invoke>
  TMemberTableBuilder& Method(std::string name, std::vector<std::string> paramTypes, Invoke invoke)
  {
    TMemberEntry e;
    e.Name = std::move(name);
    e.Kind = TMemberKind::Method;
    e.ParamTypes = std::move(paramTypes);
    e.Invoker = [invoke](TObject& o, std::span<const TValue> args) -> TValue {
      return invoke(static_cast<T&>(o), args);
    };
    Add(std::move(e));
    return *this;
  }

private:
  template <class V, class Get>
  static TMemberEntry MakeValue(std::string name, Get get)
  {
    TMemberEntry e;
    e.Name = std::move(name);
    e.Kind = TMemberKind::Value;
    e.TypeName = TValue::From(V{}).TypeName();
    e.GetValue = [get](TObject& o) { return TValue::From<V>(get(static_cast<T&>(o))); };
    return e;
  }
  void Add(TMemberEntry e) { MemberTableDetail::AddEntry(T::StaticClassInfo(), std::move(e)); }
};

#define KARVONA_MEMBERS(Class)                                                              \
  static void KarvonaDeclareMembers_##Class(TMemberTableBuilder<Class>& members);           \
  [[maybe_unused]] static const bool KarvonaMembersDeclared_##Class = [] {                  \
    TMemberTableBuilder<Class> builder;                                                     \
    KarvonaDeclareMembers_##Class(builder);                                                 \
    return true;                                                                            \
  }();                                                                                      \
  static void KarvonaDeclareMembers_##Class([[maybe_unused]] TMemberTableBuilder<Class>& members)
