/*
 * Collects field entries per class under one lock and, on request, flattens a class and its
 * ancestors into one list, the most derived class first.
 */
#include "platform/fmx/FieldTable.h"
#include "platform/rtl/NamedLock.h"

#include <map>
#include <mutex>

namespace
{
struct TTables
{
  TNamedMutex Lock{"the field tables' lock"};
  std::map<const TClassInfo*, std::vector<TFieldEntry>> Own;
};

TTables& Tables()
{
  // Built on the first call, so static initialisers in other source files can add entries whatever
  // order they run in.
  static TTables tables;
  return tables;
}
} // namespace

void FieldTableDetail::AddEntry(const TClassInfo& info, TFieldEntry entry)
{
  TTables& t = Tables();
  std::scoped_lock lock(t.Lock);
  t.Own[&info].push_back(std::move(entry));
}

std::vector<const TFieldEntry*> FieldTable(const TClassInfo& info)
{
  TTables& t = Tables();
  std::scoped_lock lock(t.Lock);
  // Entries are only added during static initialisation, so pointers stay valid.
  std::vector<const TFieldEntry*> table;
  for (const TClassInfo* c = &info; c; c = c->ClassParent())
  {
    auto found = t.Own.find(c);
    if (found != t.Own.end())
      for (const TFieldEntry& e : found->second)
        table.push_back(&e);
  }
  return table;
}
