// The skill-system file: groups with their skill trees and the pending
// leveling processes.
#include "lib/utils/game/Karvona.Utils.GameXml.h"
#include "lib/utils/game/Karvona.Utils.SkillSystem.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>

using GameXml::Element;
using GameXml::FirstChild;
using GameXml::ForEachChild;
using GameXml::HasAttribute;

namespace
{
// PositionText writes and FloatOf reads with these same settings, so a saved position is parsed by
// the rules it was written with.
const TFormatSettings kFormat{};

// Joins both coordinates with the ';' that ReadPosition splits at: X 3 and Y -2 give "3;-2".
std::string PositionText(const TPointF& p)
{
  return FloatToStr(static_cast<double>(p.X), kFormat) + ";" + FloatToStr(static_cast<double>(p.Y), kFormat);
}

// Text that is no number, or a number no float holds, gives fallback.
float FloatOf(std::string_view text, float fallback)
{
  double value = 0;
  // The comparison is negated so that NaN, for which every comparison is false, also takes the
  // fallback. Checking the range first matters because casting a double beyond the float range is
  // undefined; "1e39" therefore gives the fallback.
  if (!TryStrToFloat(text, value, kFormat) || !(std::abs(value) <= 3.4028234663852886e38))
    return fallback;
  return static_cast<float>(value);
}

// Exactly one ';' is required, otherwise the result is the origin: "1;2;3" gives 0 and 0. Each
// half falls back by itself, so "3;x" keeps X 3 and sets Y to 0.
TPointF ReadPosition(const std::string& text)
{
  const size_t split = text.find(';');
  if (split == std::string::npos || text.find(';', split + 1) != std::string::npos)
    return {0, 0};
  const std::string_view view(text);
  return {FloatOf(view.substr(0, split), 0), FloatOf(view.substr(split + 1), 0)};
}

int32_t IntOf(std::string_view text, int32_t fallback)
{
  int32_t value = fallback;
  // The fallback is returned explicitly, so the result does not depend on what a failed parse
  // leaves in value.
  return TryStrToInt(text, value) ? value : fallback;
}

bool BoolOf(std::string_view text)
{
  // Everything but "true", in any case and with blanks around it, is false; that includes "1" and
  // empty text.
  return LowerCase(Trim(text)) == "true";
}

} // namespace

// ---- entities --------------------------------------------------------------

void TKarvonaCustomSkillEntity::ReadXmlChild(TVq_XmlElement* node)
{
  if (!node || node->name() != "name")
    return;
  // The file's names replace the generated default; an empty "name" is an
  // entity without names.
  FName.Clear();
  if (node->nodes() && !node->nodes()->empty())
    FName.FromXml(node);
}

// Each attribute is optional and a missing one leaves its field alone, so a newly added entity
// keeps its generated GUID, its enabled state and icon -1.
void TKarvonaCustomSkillEntity::FromXml(TVq_XmlElement* node)
{
  if (!node)
    return;
  // "id" holds the display name, which is the class name: nothing to read.
  if (HasAttribute(node, "guid"))
    FGUID = StringToGUID(node->attribute_raw("guid"));
  if (HasAttribute(node, "enabled"))
    FEnabled = BoolOf(node->attribute_raw("enabled"));
  if (HasAttribute(node, "icon"))
    TryStrToInt(node->attribute_raw("icon"), FIcon); // unchanged when it is no number
  if (HasAttribute(node, "position"))
    FPosition = ReadPosition(node->attribute_raw("position"));
  // ReadXmlChild is virtual: a skill looks at each child first, then its group part, then this
  // class. A "skills" child leads back here for each sub-skill, so one call reads a whole subtree.
  ForEachChild(node, "", [&](TVq_XmlElement* child) { ReadXmlChild(child); });
}

TVq_XmlElement* TKarvonaCustomSkillEntity::ToXml(TVq_XmlElement* parent) const
{
  TVq_XmlElement* node = Element(parent, GetIdentifier());
  if (!node)
    return nullptr;
  node->setAttributeRaw("guid", GUIDToString(FGUID));
  node->setAttributeRaw("id", DisplayName());
  node->addAttribute("enabled", FEnabled);
  node->addAttribute("icon", FIcon);
  node->setAttributeRaw("position", PositionText(FPosition));
  // The map locks itself while it writes, so it is written through a
  // non-const reference.
  const_cast<TKarvonaLanguageMap&>(FName).ToXml("name", true, node);
  // Subclasses add their own children to this same element.
  return node;
}

void TKarvonaSkillGroup::ReadXmlChild(TVq_XmlElement* node)
{
  TKarvonaCustomSkillEntity::ReadXmlChild(node);
  // Reading appends: skills the group already holds stay, and the file's come after them.
  if (node && node->name() == "skills")
    FSkills->FromXml(node);
}

TVq_XmlElement* TKarvonaSkillGroup::ToXml(TVq_XmlElement* parent) const
{
  TVq_XmlElement* node = TKarvonaCustomSkillEntity::ToXml(parent);
  // The skills write themselves through the same virtual ToXml, so this recurses to the bottom of
  // the tree. A group without skills still gets an empty "skills" element.
  if (node)
    FSkills->ToXml("skills", node);
  return node;
}

void TKarvonaSkill::ReadXmlChild(TVq_XmlElement* node)
{
  if (!node)
    return;
  // Only the skill's own fields are matched in lower case. The base class receives the original
  // node and compares "name" and "skills" exactly.
  const std::string name = LowerCase(node->name());
  // Text that does not parse turns this flag off, while the number fields below pass their current
  // value as fallback and so stay unchanged.
  if (name == "activated")
    FActivated = BoolOf(node->getRawValue());
  else if (name == "value")
    FValue = FloatOf(node->getRawValue(), FValue);
  else if (name == "factor")
    FFactor = FloatOf(node->getRawValue(), FFactor);
  else if (name == "interpolation")
    FInterpolation = StrToSkillLevelInterpolation(node->getRawValue());
  else if (name == "level")
    FLevel = IntOf(node->getRawValue(), FLevel);
  else if (name == "max-level")
    FMaxLevel = IntOf(node->getRawValue(), FMaxLevel);
  else if (name == "leveling-time")
    FLevelingTime = IntOf(node->getRawValue(), FLevelingTime);
  else if (name == "data")
    FData = node->getValue();
  else
    TKarvonaSkillGroup::ReadXmlChild(node);
}

TVq_XmlElement* TKarvonaSkill::ToXml(TVq_XmlElement* parent) const
{
  TVq_XmlElement* node = TKarvonaSkillGroup::ToXml(parent);
  if (!node)
    return nullptr;
  // These element names must match the ones ReadXmlChild compares with. A new field needs a line
  // in both, and one in Assign if copies are to carry it.
  Element(node, "activated")->setValue(TValue(FActivated));
  Element(node, "value")->setValue(TValue(static_cast<double>(FValue)));
  Element(node, "factor")->setValue(TValue(static_cast<double>(FFactor)));
  // Written as a name from the table that StrToSkillLevelInterpolation searches. The table is
  // indexed by the enum value, so both must keep the same order.
  Element(node, "interpolation")->setRawValue(SkillLevelInterpolationToStr(FInterpolation));
  Element(node, "level")->setValue(TValue(FLevel));
  Element(node, "max-level")->setValue(TValue(FMaxLevel));
  Element(node, "leveling-time")->setValue(TValue(FLevelingTime));
  // An empty value is written "(empty)" and reads back as that text.
  Element(node, "data")->setValue(FData);
  return node;
}

// ---- collections -----------------------------------------------------------

TVq_XmlElement* TKarvonaCustomSkillCollection::ToXml(std::string_view tagName, TVq_XmlElement* parent) const
{
  TVq_XmlElement* node = Element(parent, tagName);
  if (!node)
    return nullptr;
  for (int i = 0; i < Count(); ++i)
    static_cast<const TKarvonaCustomSkillEntity*>(Items(i))->ToXml(node);
  return node;
}

void TKarvonaCustomSkillCollection::FromXml(TVq_XmlElement* node)
{
  // Add creates the collection's own item class and joins the item before it is filled. If the
  // read raises, a partly filled item remains; LoadFromStream deletes the groups added that way.
  ForEachChild(node, "", [&](TVq_XmlElement* child) { static_cast<TKarvonaCustomSkillEntity*>(Add())->FromXml(child); });
}

// ---- processes -------------------------------------------------------------

void TKarvonaSkillProcess::FromXml(const TKarvonaSkillSystem& system, const TVq_XmlElement* node)
{
  if (!node)
    return;
  // Sub-skills are searched too: a step whose skill or destination is a
  // sub-skill must read back from the file it was written to.
  auto find = [&](std::string_view attribute) {
    // A missing attribute and an unknown GUID both give null, which is why the destination check
    // below asks for the attribute again: no "dest" is valid, an unmatched one is an error.
    return HasAttribute(node, attribute) ? system.FindSkillInTree(StringToGUID(node->attribute_raw(attribute)))
                                         : nullptr;
  };
  TKarvonaSkill* skill = find("skill");
  if (!skill)
    throw Exception("failed to load leveling process - skill not found");
  TKarvonaSkill* dest = find("dest");
  if (!dest && HasAttribute(node, "dest"))
    throw Exception("failed to load leveling process - destination not found");
  // The fields change only after both lookups have passed, so a raise leaves the process as it
  // was.
  FSkill = skill;
  FDestination = dest;
  // The live reference reads null once the destination is gone. This flag lets IsApplicable tell
  // that from a step that never had one.
  FDestinationGiven = dest != nullptr;
  TryStrToInt(node->attribute_raw("to-level"), FToLevel);
  TryStrToInt(node->attribute_raw("total-time"), FTotalTime);
  FNewValue = FloatOf(node->attribute_raw("new-value"), FNewValue);
  int32_t progress = 0;
  // The start is moved back by the progress: at tick 50000, progress 1200 gives start 48800, so a
  // step of 2000 ms elapses 800 ms later. The result is held at 0 because Start replaces only 0; a
  // negative start would never begin or elapse. Without positive progress the worker starts the
  // step on its next pass.
  if (TryStrToInt(node->attribute_raw("progress"), progress) && progress > 0)
    FStartTime = std::max<int64_t>(SkillTickCount() - progress, 0);
}

TVq_XmlElement* TKarvonaSkillProcess::ToXml(TVq_XmlElement* parent) const
{
  // A step whose skill or destination went away or left the system will
  // never be applied, and could not be read back: nothing of it is written.
  if (!parent || !IsApplicable())
    return nullptr;
  TVq_XmlElement* node = Element(parent, "process");
  node->setAttributeRaw("skill", GUIDToString(Skill()->GUID()));
  if (const TKarvonaSkill* destination = Destination())
    node->setAttributeRaw("dest", GUIDToString(destination->GUID()));
  node->addAttribute("to-level", FToLevel);
  node->addAttribute("new-value", static_cast<double>(FNewValue));
  node->addAttribute("total-time", FTotalTime);
  // A process not started yet has made no progress.
  const int64_t start = FStartTime;
  // Elapsed time is stored, not the tick itself, and FromXml turns it back into a start on the
  // clock at load time. Started at 5000 and saved at 5400, a step writes 400.
  node->addAttribute("progress", static_cast<int32_t>(start > 0 ? SkillTickCount() - start : 0));
  return node;
}

// ---- the system ------------------------------------------------------------

namespace
{
// Pending processes that can no longer be applied are dropped, not written.
void WriteDocument(const TKarvonaSkillSystem& system, TVq_XmlDocument& document)
{
  system.Leveling().DropInapplicable();
  TVq_XmlElement* declaration = TVq_XmlElement::Create(document, nullptr, "", "xml");
  declaration->setKind(vqDocument);
  declaration->setAttributeRaw("version", "1.0");
  declaration->setAttributeRaw("encoding", "UTF-8");
  declaration->setAttributeRaw("standalone", "yes");
  // The declaration is the document's root and "skillsystem" its child, so LoadFromStream also
  // looks one level below the root.
  document.setRoot(declaration);
  TVq_XmlElement* root = Element(declaration, "skillsystem");
  root->setAttributeRaw("id", system.Name());
  root->setAttributeRaw("position", PositionText(system.Position()));
  Element(root, "language")->setValue(TValue(system.Language()));
  // Groups are written before processes because loading resolves each process against the trees
  // read so far.
  system.Groups().ToXml("groups", root);
  TVq_XmlElement* processes = Element(root, "processes");
  // The null result of ToXml is ignored: a process that stopped being applicable since the drop
  // above is left out.
  system.Leveling().WithProcesses([&](const auto& list) {
    for (const auto& process : list)
      process->ToXml(processes);
  });
}
} // namespace

void TKarvonaSkillSystem::SaveToStream(TStream& stream) const
{
  TVq_XmlDocument document;
  WriteDocument(*this, document);
  document.saveToStream(&stream, true);
}

void TKarvonaSkillSystem::SaveToFile(const std::string& fileName) const
{
  TVq_XmlDocument document;
  // The document is complete before the file is touched, so an exception while building it leaves
  // an existing file alone.
  WriteDocument(*this, document);
  document.saveToFile(fileName, true);
}

void TKarvonaSkillSystem::LoadFromStream(TStream& stream)
{
  TVq_XmlDocument document;
  document.loadFromStream(stream);
  TVq_XmlElement* top = document.root() ? document.root()->asElement() : nullptr;
  TVq_XmlElement* root = top && top->name() == "skillsystem" ? top : FirstChild(top, "skillsystem");
  if (!root)
    throw Exception("root node \"skillsystem\" not found!");
  // A failing read takes back what it changed: the groups it added, the
  // name, position and language. Processes join the worker only at the end.
  const std::string oldName = Name();
  const TPointF oldPosition = FPosition;
  const int32_t oldLanguage = FLanguage;
  // New groups are appended, so this count marks where the file's groups begin.
  const int oldGroupCount = FGroups->Count();
  // Held here until the whole file is read, so the worker cannot start or apply a step of a load
  // that may still fail.
  std::vector<std::unique_ptr<TKarvonaSkillProcess>> processes;
  try
  {
    if (const std::string id = root->attribute_raw("id"); !id.empty())
      SetName(id);
    if (HasAttribute(root, "position"))
      FPosition = ReadPosition(root->attribute_raw("position"));
    if (!root->nodes() || root->nodes()->empty())
      throw Exception("skill groups not found!");
    // Children are handled in file order, so a "processes" element that comes before the "groups"
    // holding its skills raises.
    ForEachChild(root, "", [&](TVq_XmlElement* child) {
      if (child->name() == "language")
        FLanguage = IntOf(child->getRawValue(), FLanguage);
      else if (child->name() == "groups")
        FGroups->FromXml(child);
      else if (child->name() == "processes")
        ForEachChild(child, "process", [&](TVq_XmlElement* node) {
          // The list owns the blank process before it is filled, so a raise in FromXml does not
          // leak it.
          processes.push_back(std::make_unique<TKarvonaSkillProcess>(nullptr, nullptr, 0, 0, 0.0f));
          processes.back()->FromXml(*this, node);
        });
    });
  }
  catch (...)
  {
    processes.clear();
    // Deleting from the end keeps the older groups and their indexes: with 2 before and 3 added,
    // items 4, 3 and 2 go.
    while (FGroups->Count() > oldGroupCount)
      FGroups->Delete(FGroups->Count() - 1);
    FLanguage = oldLanguage;
    FPosition = oldPosition;
    SetName(oldName);
    throw;
  }
  // The worker takes ownership and is woken by each call. A process with restored progress keeps
  // its start time.
  for (auto& process : processes)
    FLeveling->AddProcess(process.release());
  FLeveling->DropInapplicable();
}

void TKarvonaSkillSystem::LoadFromFile(const std::string& fileName)
{
  if (!FileExists(fileName))
    return;
  // The stream closes on leaving the function, also when the load raises.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}
