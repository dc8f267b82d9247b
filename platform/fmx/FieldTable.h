// Field tables: the fields a deep copy reproduces, per class.
//
// Each class has an ordered table: its own fields in declaration order, then
// its base's table. Fields that are not registered are not copied. Declare
// a table in the class's .cpp (TFieldTableOf<T> is a friend of every class,
// so private fields can be named):
//
//   KARVONA_FIELDS(TComponent)
//   {
//     fields.Value("FName", &TComponent::FName).Value("FTag", &TComponent::FTag);
//   }
#pragma once

#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/Persistent.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

enum class TFieldKind
{
  Value,    // copied by its copy function
  Object,   // a held object, reached through getter and setter
  DynArray, // not copied; the copier logs it
};

enum TFieldFlag : unsigned
{
  ffReference = 1u << 0,  // refers to an object it does not own (shared, not copied)
  ffAssignable = 1u << 1, // the declared class has Assign (a TPersistent)
  ffContainer = 1u << 2,  // a container with type parameters
};

struct TFieldEntry
{
  std::string Name;
  TFieldKind Kind = TFieldKind::Value;
  const TClassInfo* Owner = nullptr; // the class that declares the field

  // Value: copies the field from source into dest.
  std::function<void(TObject& dest, const TObject& source)> Copy;

  // Object: the declared class, flags, getter and (for plain pointers) setter.
  const TClassInfo* DeclaredClass = nullptr;
  unsigned Flags = 0;
  std::function<TObject*(const TObject&)> Get;
  std::function<void(TObject&, TObject*)> Set;

  bool Has(TFieldFlag flag) const { return (Flags & flag) != 0; }
};

// The whole table of a class: its own fields, then its bases' tables.
std::vector<const TFieldEntry*> FieldTable(const TClassInfo& info);

namespace FieldTableDetail
{
void AddEntry(const TClassInfo& info, TFieldEntry entry);
}

template <class T>
class TFieldTableBuilder
{
public:
  template <class V>
  TFieldTableBuilder& Value(std::string name, V T::*field)
  {
    TFieldEntry e = Entry(std::move(name), TFieldKind::Value);
    e.Copy = [field](TObject& dest, const TObject& source) {
      static_cast<T&>(dest).*field = static_cast<const T&>(source).*field;
    };
    return Add(std::move(e));
  }

  // A pointer field; the object is owned elsewhere or by the class.
  template <class U>
  TFieldTableBuilder& Object(std::string name, U* T::*field, unsigned flags = 0)
  {
    TFieldEntry e = ObjectEntry<U>(std::move(name), flags);
    e.Get = [field](const TObject& o) -> TObject* { return static_cast<const T&>(o).*field; };
    e.Set = [field](TObject& o, TObject* value) { static_cast<T&>(o).*field = dynamic_cast<U*>(value); };
    return Add(std::move(e));
  }

  // A guarded reference (TComponentRef, TGuarded); it reads null once its
  // object is freed.
  template <template <class> class Ref, class U>
    requires std::is_same_v<Ref<U>, TComponentRef<U>> || std::is_same_v<Ref<U>, TGuarded<U>>
  TFieldTableBuilder& Object(std::string name, Ref<U> T::*field, unsigned flags = 0)
  {
    TFieldEntry e = ObjectEntry<U>(std::move(name), flags);
    e.Get = [field](const TObject& o) -> TObject* { return (static_cast<const T&>(o).*field).Get(); };
    e.Set = [field](TObject& o, TObject* value) { static_cast<T&>(o).*field = dynamic_cast<U*>(value); };
    return Add(std::move(e));
  }

  // An owned object held by value or by unique_ptr; it is never replaced.
  template <class U>
  TFieldTableBuilder& Object(std::string name, U T::*field, unsigned flags = 0)
    requires std::is_base_of_v<TObject, U>
  {
    TFieldEntry e = ObjectEntry<U>(std::move(name), flags);
    e.Get = [field](const TObject& o) -> TObject* { return const_cast<U*>(&(static_cast<const T&>(o).*field)); };
    return Add(std::move(e));
  }
  template <class U, class D>
  TFieldTableBuilder& Object(std::string name, std::unique_ptr<U, D> T::*field, unsigned flags = 0)
  {
    TFieldEntry e = ObjectEntry<U>(std::move(name), flags);
    e.Get = [field](const TObject& o) -> TObject* { return (static_cast<const T&>(o).*field).get(); };
    return Add(std::move(e));
  }

  TFieldTableBuilder& DynArray(std::string name) { return Add(Entry(std::move(name), TFieldKind::DynArray)); }

private:
  static TFieldEntry Entry(std::string name, TFieldKind kind)
  {
    TFieldEntry e;
    e.Name = std::move(name);
    e.Kind = kind;
    e.Owner = &T::StaticClassInfo();
    return e;
  }
  template <class U>
  static TFieldEntry ObjectEntry(std::string name, unsigned flags)
  {
    TFieldEntry e = Entry(std::move(name), TFieldKind::Object);
    e.DeclaredClass = &U::StaticClassInfo();
    e.Flags = flags | (std::is_base_of_v<TPersistent, U> ? ffAssignable : 0u);
    return e;
  }
  TFieldTableBuilder& Add(TFieldEntry e)
  {
    FieldTableDetail::AddEntry(T::StaticClassInfo(), std::move(e));
    return *this;
  }
};

#define KARVONA_FIELDS(Class)                                                               \
  template <>                                                                              \
  struct TFieldTableOf<Class>                                                              \
  {                                                                                        \
    static void Declare(TFieldTableBuilder<Class>& fields);                                \
  };                                                                                       \
  [[maybe_unused]] static const bool KarvonaFieldsDeclared_##Class = [] {                  \
    TFieldTableBuilder<Class> builder;                                                     \
    TFieldTableOf<Class>::Declare(builder);                                                \
    return true;                                                                           \
  }();                                                                                     \
  void TFieldTableOf<Class>::Declare([[maybe_unused]] TFieldTableBuilder<Class>& fields)
