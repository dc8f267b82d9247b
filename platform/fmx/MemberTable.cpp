/*
 * Keeps a table of named members for each class and gives by-name access to them. AddEntry appends
 * to a class's vector under the lock, and FindMember searches those vectors from the class up
 * through its bases. ResolveMemberPath uses FindMember segment by segment to turn a dotted path
 * into an instance and an entry, whose Read, Write or Call then runs the stored function on that
 * instance.
 */
#include "platform/fmx/MemberTable.h"

#include "platform/fmx/CallOut.h"
#include "platform/fmx/FmxObject.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NamedLock.h"
#include "platform/rtl/TextFormat.h"

#include <map>
#include <mutex>

namespace
{
struct TTables
{
  TNamedMutex Lock{"the member tables' lock"};
  std::map<const TClassInfo*, std::vector<TMemberEntry>> Own;
};

TTables& Tables()
{
  // Built on first use, so a static initialiser in another unit can register members whatever the
  // initialisation order.
  static TTables tables;
  return tables;
}
} // namespace

void MemberTableDetail::AddEntry(const TClassInfo& info, TMemberEntry entry)
{
  TTables& t = Tables();
  std::scoped_lock lock(t.Lock);
  t.Own[&info].push_back(std::move(entry));
}

const TMemberEntry* FindMember(const TClassInfo& info, std::string_view name)
{
  TTables& t = Tables();
  std::scoped_lock lock(t.Lock);
  // Entries are only added during static initialisation, so pointers stay valid.
  for (const TClassInfo* c = &info; c; c = c->ClassParent())
  {
    auto found = t.Own.find(c);
    if (found == t.Own.end())
      continue;
    // The nearest class wins: a derived class's entry hides a base's of the same name, and of
    // duplicates in one class the first added is found.
    for (const TMemberEntry& e : found->second)
      if (SameText(e.Name, name))
        return &e;
  }
  return nullptr;
}

TValue TMemberEntry::Read(TObject& instance) const
{
  if (Kind != TMemberKind::Value || !GetValue)
    throw EInvalidOperation("Member " + Name + " has no value");
  return GetValue(instance);
}

void TMemberEntry::Write(TObject& instance, const TValue& value, const char* file, unsigned line) const
{
  if (!Writable())
    throw EInvalidOperation("Member " + Name + " cannot be written");
  const callout::TCallerSite caller(file, line);
  SetValue(instance, value);
}

TValue TMemberEntry::Call(TObject& instance, std::span<const TValue> args) const
{
  if (Kind != TMemberKind::Method || !Invoker)
    throw EInvalidOperation("Member " + Name + " is not a method");
  if (args.size() != ParamTypes.size())
    throw EArgumentException(Format("Parameter count mismatch calling %s: %d given, %d expected",
                                    {Name, static_cast<int>(args.size()), static_cast<int>(ParamTypes.size())}));
  return Invoker(instance, args);
}

bool ResolveMemberPath(TObject* root, std::string_view path, TObject*& instance, const TMemberEntry*& member,
                       std::string* lastSegment, TComponent** holder)
{
  // Cleared first, so a failed walk leaves both null; lastSegment and holder are written only on
  // success.
  instance = nullptr;
  member = nullptr;
  if (!root || path.empty())
    return false;
  TObject* current = root;
  TComponent* lastComponent = dynamic_cast<TComponent*>(root);
  std::string_view rest = path;
  // For "A.B.C" the first pass takes "A" and leaves "B.C"; the loop ends with the member's own
  // name in rest.
  for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.'))
  {
    const std::string_view token = rest.substr(0, dot);
    rest = rest.substr(dot + 1);
    const TMemberEntry* entry = FindMember(current->ClassInfo(), token);
    // An Object member settles the segment: children of that name are not tried, even if the rest
    // then fails.
    if (entry && entry->Kind == TMemberKind::Object)
    {
      current = entry->GetObject(*current);
      if (!current)
        return false;
      if (auto* component = dynamic_cast<TComponent*>(current))
        lastComponent = component;
      continue;
    }
    auto* fmx = dynamic_cast<TFmxObject*>(current);
    if (!fmx)
      return false;
    // Siblings may share a name, so a child on which the rest fails gives way to the next match.
    for (TFmxObject* child : fmx->Children())
      if (SameText(child->Name(), token) && ResolveMemberPath(child, rest, instance, member, lastSegment, holder))
        return true;
    return false;
  }
  const TMemberEntry* entry = FindMember(current->ClassInfo(), rest);
  if (!entry)
    return false;
  instance = current;
  member = entry;
  if (lastSegment)
    *lastSegment = std::string(rest);
  if (holder)
    *holder = lastComponent;
  return true;
}
