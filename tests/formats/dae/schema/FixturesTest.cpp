// The project's COLLADA fixtures bound all the way down, and read as the
// import reads them.
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bindings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace
{

const TXMLBindingClassInfo* InfoByName(std::string_view name)
{
  static const std::map<std::string, const TXMLBindingClassInfo*, std::less<>> byName = [] {
    std::map<std::string, const TXMLBindingClassInfo*, std::less<>> map;
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
      map.emplace(info->Name, info);
    return map;
  }();
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

// The class and its binding bases, most derived first.
std::vector<const TXMLBindingClassInfo*> Chain(const TXMLBindingClassInfo* info)
{
  std::vector<const TXMLBindingClassInfo*> chain;
  for (; info; info = InfoByName(info->Base))
    chain.push_back(info);
  return chain;
}

bool DerivesFrom(const TXMLBindingClassInfo* info, std::string_view base)
{
  for (const TXMLBindingClassInfo* c : Chain(info))
    if (base == c->Name)
      return true;
  return false;
}

bool IsTextMember(const TXMLBindingClassInfo* info, std::string_view tag)
{
  for (const TXMLBindingClassInfo* c : Chain(info))
    for (const TXMLPropertyInfo& p : c->Properties)
      if ((p.Kind == TXMLMemberKind::TextElement || p.Kind == TXMLMemberKind::TextList) && tag == p.XMLName)
        return true;
  return false;
}

// Elements of COLLADA 1.4.1 that 1.5 dropped; they stay plain nodes.
const std::set<std::pair<std::string, std::string>> k141Only = {
  {"TXMLProfile_common_type", "image"}, // a profile's own images
};

struct TWalk
{
  std::set<std::string> Met;
  std::vector<std::string> Faults;
};

// Every element child must be an object of the class its parent registers
// for its tag. A plain node is allowed only as a text element, inside the free
// content of a technique, below a stub, or as a 1.4.1-only element; its own
// children are then free content too.
void Walk(TXMLNode& node, const TXMLBindingClassInfo* info, const std::string& path, bool free, TWalk& walk)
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
      const bool allowed = free || (info && (IsTextMember(info, tag) || DerivesFrom(info, "TXMLTechnique_type") ||
                                             info->Stub || k141Only.count({info->Name, tag})));
      if (!allowed)
        walk.Faults.push_back(where + " is a plain node");
      childFree = true;
    }
    const TXMLBindingClassInfo* childInfo = InfoByName(child->NodeClass().Name);
    for (const TXMLBindingClassInfo* c : Chain(childInfo))
      walk.Met.insert(c->Name);
    Walk(*child, childInfo, where, childFree, walk);
  }
}

TWalk WalkFixture(std::string_view name)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath(name));
  TWalk walk;
  walk.Met.insert("TXMLCOLLADA");
  Walk(*root, InfoByName("TXMLCOLLADA"), "COLLADA", false, walk);
  return walk;
}

TEST(DAESchemaFixtures, EveryElementIsBoundByItsParentsRegistration)
{
  for (const char* name : kDaeFigures)
    EXPECT_EQ(WalkFixture(name).Faults, std::vector<std::string>()) << name;
  EXPECT_EQ(WalkFixture("coverage-1.5.dae").Faults, std::vector<std::string>());
}

TEST(DAESchemaFixtures, CoverageDocumentMeetsEveryElementClass)
{
  const TWalk walk = WalkFixture("coverage-1.5.dae");
  const std::set<std::string> core = {
    "Karvona.DAE.Schema.Root",      "Karvona.DAE.Schema.Libraries", "Karvona.DAE.Schema.Node",
    "Karvona.DAE.Schema.Visual",    "Karvona.DAE.Schema.Instance",  "Karvona.DAE.Schema.Bind",
    "Karvona.DAE.Schema.Geometry",  "Karvona.DAE.Schema.Mesh",      "Karvona.DAE.Schema.Types",
    "Karvona.DAE.Schema.Lookat",    "Karvona.DAE.Schema.Scale",     "Karvona.DAE.Schema.Skew",
    "Karvona.DAE.Schema.Camera",    "Karvona.DAE.Schema.Light",     "Karvona.DAE.Schema.Animation",
    "Karvona.DAE.Schema.Channel",   "Karvona.DAE.Schema.Sample",    "Karvona.DAE.Schema.Controller",
    "Karvona.DAE.Schema.Skin",      "Karvona.DAE.Schema.Morph",     "Karvona.DAE.Schema.Material",
    "Karvona.DAE.Schema.Effect",    "Karvona.DAE.Schema.Profile",   "Karvona.DAE.Schema.Image"};
  std::vector<std::string> missed;
  size_t classes = 0;
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
    if (core.count(info->Module) && info->Shape != TXMLClassShape::List && info->Shape != TXMLClassShape::TextList)
    {
      ++classes;
      if (!walk.Met.count(info->Name))
        missed.push_back(info->Name);
    }
  EXPECT_EQ(classes, 110u);
  EXPECT_EQ(missed, std::vector<std::string>());
}

} // namespace
