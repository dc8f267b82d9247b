// Walks a bound document and reports every element whose class is not the
// one its parent registers, and every plain node that no table means to
// leave plain. Binding tests share it with their own lists of intended
// plain children.
#pragma once

#include "RoundTrip.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TIntendedPlain = std::set<std::pair<std::string, std::string>>;

struct TBindingWalk
{
  std::set<std::string> Met;
  std::vector<std::string> Faults;
};

inline bool IsTextMember(const TXMLBindingClassInfo* info, std::string_view tag)
{
  for (; info; info = DAEBindingInfo(info->Base))
    for (const TXMLPropertyInfo& p : info->Properties)
      if ((p.Kind == TXMLMemberKind::TextElement || p.Kind == TXMLMemberKind::TextList) && tag == p.XMLName)
        return true;
  return false;
}

inline bool IsTechnique(const TXMLBindingClassInfo* info)
{
  for (; info; info = DAEBindingInfo(info->Base))
    if (std::string_view(info->Name) == "TXMLTechnique_type")
      return true;
  return false;
}

inline void WalkBindings(TXMLNode& node, const TXMLBindingClassInfo* info, const std::string& path, bool free,
                         const TIntendedPlain& intendedPlain, TBindingWalk& walk)
{
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    std::shared_ptr<TXMLNode> child = children->Nodes(i);
    if (child->NodeType() != TNodeType::ntElement)
      continue;
    const std::string tag = child->LocalName();
    const std::string where = path + "/" + tag;
    const TXMLNodeClass* expected = &TXMLNode::ClassInfo;
    if (info)
      for (const TXMLRegistrationInfo& r : info->Registrations)
        if (tag == r.Tag)
          expected = r.Class;
    if (&child->NodeClass() != expected)
      walk.Faults.push_back(where + " is " + child->NodeClass().Name + ", not " + expected->Name);
    bool childFree = free;
    if (expected == &TXMLNode::ClassInfo)
    {
      const bool intended = free || (info && (IsTextMember(info, tag) || IsTechnique(info) ||
                                              intendedPlain.count({info->Name, tag})));
      if (!intended)
        walk.Faults.push_back(where + " is a plain node");
      childFree = true;
    }
    const TXMLBindingClassInfo* childInfo = DAEBindingInfo(child->NodeClass().Name);
    for (const TXMLBindingClassInfo* c = childInfo; c; c = DAEBindingInfo(c->Base))
      walk.Met.insert(c->Name);
    WalkBindings(*child, childInfo, where, childFree, intendedPlain, walk);
  }
}


// The classes of these modules (list classes aside) and the named classes
// that a walk did not meet.
inline std::vector<std::string> UnmetClasses(const TBindingWalk& walk, const std::set<std::string_view>& modules,
                                             const std::vector<std::string_view>& classes = {})
{
  std::vector<std::string> unmet;
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
    if (modules.count(info->Module) && info->Shape != TXMLClassShape::List && !walk.Met.count(info->Name))
      unmet.push_back(info->Name);
  for (std::string_view name : classes)
    if (!walk.Met.count(std::string(name)))
      unmet.emplace_back(name);
  return unmet;
}
