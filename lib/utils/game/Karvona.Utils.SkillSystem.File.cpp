// The skill-system file: groups with their skill trees and the pending
// leveling processes.
#include "lib/utils/game/Karvona.Utils.GameXml.h"
#include "lib/utils/game/Karvona.Utils.SkillSystem.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>

using GameXml::FirstChild;
using GameXml::ForEachChild;
using GameXml::HasAttribute;

namespace
{
const TFormatSettings kFormat{};

std::string PositionText(const TPointF& p)
{
  return FloatToStr(static_cast<double>(p.X), kFormat) + ";" + FloatToStr(static_cast<double>(p.Y), kFormat);
}

TPointF ReadPosition(const std::string& text)
{
  const size_t split = text.find(';');
  if (split == std::string::npos || text.find(';', split + 1) != std::string::npos)
    return {0, 0};
  auto coordinate = [](std::string_view part) -> float {
    double value = 0;
    if (!TryStrToFloat(part, value, kFormat) || !(std::abs(value) <= 3.4028234663852886e38))
      return 0;
    return static_cast<float>(value);
  };
  return {coordinate(std::string_view(text).substr(0, split)), coordinate(std::string_view(text).substr(split + 1))};
}

int32_t IntOf(const TVq_XmlElement* node, int32_t fallback)
{
  int32_t value = fallback;
  return TryStrToInt(node->getRawValue(), value) ? value : fallback;
}

float FloatOf(const TVq_XmlElement* node, float fallback)
{
  double value = 0;
  if (!TryStrToFloat(node->getRawValue(), value, kFormat) || !(std::abs(value) <= 3.4028234663852886e38))
    return fallback;
  return static_cast<float>(value);
}

bool BoolOf(std::string_view text)
{
  return LowerCase(Trim(text)) == "true";
}

class TSkillWriter
{
public:
  explicit TSkillWriter(TVq_XmlDocument& document) : FDocument(document) {}

  void Write(const TKarvonaSkillSystem& system)
  {
    TVq_XmlElement* declaration = TVq_XmlElement::Create(FDocument, nullptr, "", "xml");
    declaration->setKind(vqDocument);
    declaration->setAttributeRaw("version", "1.0");
    declaration->setAttributeRaw("encoding", "UTF-8");
    declaration->setAttributeRaw("standalone", "yes");
    FDocument.setRoot(declaration);
    TVq_XmlElement* root = Element(declaration, "skillsystem");
    root->setAttributeRaw("id", system.Name());
    root->setAttributeRaw("position", PositionText(system.Position()));
    Element(root, "language")->setValue(TValue(system.Language()));
    TVq_XmlElement* groups = Element(root, "groups");
    for (int i = 0; i < system.Groups().Count(); ++i)
      WriteEntity(groups, *system.Groups().Items(i));
    TVq_XmlElement* processes = Element(root, "processes");
    system.Leveling().WithProcesses([&](const auto& list) {
      const int64_t now = SkillTickCount();
      for (const auto& process : list)
      {
        TVq_XmlElement* node = Element(processes, "process");
        node->setAttributeRaw("skill", process->Skill() ? GUIDToString(process->Skill()->GUID()) : std::string());
        if (process->Destination())
          node->setAttributeRaw("dest", GUIDToString(process->Destination()->GUID()));
        node->addAttribute("to-level", process->ToLevel());
        node->addAttribute("new-value", static_cast<double>(process->NewValue()));
        node->addAttribute("total-time", process->TotalTime());
        // A process not started yet has made no progress.
        node->addAttribute("progress",
                           static_cast<int32_t>(process->IsStarted() ? now - process->StartTime() : 0));
      }
    });
  }

private:
  TVq_XmlElement* Element(TVq_XmlElement* parent, std::string_view name)
  {
    return TVq_XmlElement::Create(FDocument, parent, "", name);
  }

  void WriteEntity(TVq_XmlElement* parent, const TKarvonaSkillGroup& entity)
  {
    const auto* skill = entity.InheritsFrom(TKarvonaSkill::StaticClassInfo())
                          ? static_cast<const TKarvonaSkill*>(&entity)
                          : nullptr;
    TVq_XmlElement* node = Element(parent, skill ? "skill" : "group");
    node->setAttributeRaw("guid", GUIDToString(entity.GUID()));
    node->setAttributeRaw("id", entity.ClassName());
    node->addAttribute("enabled", entity.Enabled());
    node->addAttribute("icon", entity.Icon());
    node->setAttributeRaw("position", PositionText(entity.Position()));
    const_cast<TKarvonaLanguageMap&>(entity.NameMap()).ToXml("name", true, node);
    TVq_XmlElement* skills = Element(node, "skills");
    for (int i = 0; i < entity.Skills().Count(); ++i)
      WriteEntity(skills, *entity.Skills().Items(i));
    if (!skill)
      return;
    Element(node, "activated")->setValue(TValue(skill->Activated()));
    Element(node, "value")->setValue(TValue(static_cast<double>(skill->Value())));
    Element(node, "factor")->setValue(TValue(static_cast<double>(skill->Factor())));
    Element(node, "interpolation")->setRawValue(SkillLevelInterpolationToStr(skill->Interpolation()));
    Element(node, "level")->setValue(TValue(skill->Level()));
    Element(node, "max-level")->setValue(TValue(skill->MaxLevel()));
    Element(node, "leveling-time")->setValue(TValue(skill->LevelingTime()));
    // An empty value stays empty text, so it reads back empty.
    TVq_XmlElement* data = Element(node, "data");
    if (!skill->Data().IsEmpty())
      data->setValue(skill->Data());
  }

  TVq_XmlDocument& FDocument;
};

class TSkillReader
{
public:
  TSkillReader(TKarvonaSkillSystem& target, TKarvonaSkillSystem& scratch) : FTarget(target), FScratch(scratch) {}

  void Read(const TVq_XmlDocument& document)
  {
    TVq_XmlElement* root = document.root() ? document.root()->asElement() : nullptr;
    TVq_XmlElement* system = root && root->name() == "skillsystem" ? root : FirstChild(root, "skillsystem");
    if (!system)
      throw Exception("root node \"skillsystem\" not found!");
    FName = system->attribute_raw("id");
    if (HasAttribute(system, "position"))
      FPosition = ReadPosition(system->attribute_raw("position"));
    if (!system->nodes() || system->nodes()->empty())
      throw Exception("skill groups not found!");
    ForEachChild(system, "", [&](TVq_XmlElement* child) {
      if (child->name() == "language")
        FLanguage = IntOf(child, FLanguage);
      else if (child->name() == "groups")
        ForEachChild(child, "", [&](TVq_XmlElement* node) { ReadEntity(node, *FScratch.AddGroup()); });
      else if (child->name() == "processes")
        ForEachChild(child, "process", [&](TVq_XmlElement* node) { ReadProcess(node); });
    });
  }

  std::string FName;
  TPointF FPosition{0, 0};
  int32_t FLanguage = 0;
  std::vector<std::unique_ptr<TKarvonaSkillProcess>> FProcesses;

private:
  void ReadEntity(const TVq_XmlElement* node, TKarvonaSkillGroup& entity)
  {
    if (HasAttribute(node, "guid"))
      entity.SetGUID(StringToGUID(node->attribute_raw("guid")));
    if (HasAttribute(node, "enabled"))
      entity.SetEnabled(BoolOf(node->attribute_raw("enabled")));
    if (HasAttribute(node, "icon"))
    {
      int32_t icon = entity.Icon();
      if (TryStrToInt(node->attribute_raw("icon"), icon))
        entity.SetIcon(icon);
    }
    if (HasAttribute(node, "position"))
      entity.SetPosition(ReadPosition(node->attribute_raw("position")));
    auto* skill = entity.InheritsFrom(TKarvonaSkill::StaticClassInfo()) ? static_cast<TKarvonaSkill*>(&entity) : nullptr;
    ForEachChild(node, "", [&](TVq_XmlElement* child) {
      const std::string name(child->name());
      if (skill)
      {
        const std::string lower = LowerCase(name);
        if (lower == "activated")
          return skill->SetActivated(BoolOf(child->getRawValue()));
        if (lower == "value")
          return skill->SetValue(FloatOf(child, skill->Value()));
        if (lower == "factor")
          return skill->SetFactor(FloatOf(child, skill->Factor()));
        if (lower == "interpolation")
          return skill->SetInterpolation(StrToSkillLevelInterpolation(child->getRawValue()));
        if (lower == "level")
          return skill->SetLevel(IntOf(child, skill->Level()));
        if (lower == "max-level")
          return skill->SetMaxLevel(IntOf(child, skill->MaxLevel()));
        if (lower == "leveling-time")
          return skill->SetLevelingTime(IntOf(child, skill->LevelingTime()));
        if (lower == "data")
          return skill->SetData(child->getValue());
      }
      if (name == "name")
      {
        // The file's names replace the generated default; an empty "name"
        // is an entity without names.
        entity.NameMap().Clear();
        if (child->nodes() && !child->nodes()->empty())
          entity.NameMap().FromXml(child);
      }
      else if (name == "skills")
        ForEachChild(child, "", [&](TVq_XmlElement* s) { ReadEntity(s, *entity.AddSkill()); });
    });
  }

  // Skills and destinations are searched in the whole tree, in the file's
  // groups first, then among those the system already holds.
  TKarvonaSkill* FindSkill(const std::string& text) const
  {
    const TGUID guid = StringToGUID(text);
    if (TKarvonaSkill* found = FScratch.FindSkillInTree(guid))
      return found;
    return FTarget.FindSkillInTree(guid);
  }

  void ReadProcess(const TVq_XmlElement* node)
  {
    TKarvonaSkill* skill = HasAttribute(node, "skill") ? FindSkill(node->attribute_raw("skill")) : nullptr;
    if (!skill)
      throw Exception("failed to load leveling process - skill not found");
    TKarvonaSkill* dest = nullptr;
    if (HasAttribute(node, "dest"))
    {
      dest = FindSkill(node->attribute_raw("dest"));
      if (!dest)
        throw Exception("failed to load leveling process - destination not found");
    }
    int32_t toLevel = 0, totalTime = 0, progress = 0;
    double newValue = 0;
    TryStrToInt(node->attribute_raw("to-level"), toLevel);
    TryStrToInt(node->attribute_raw("total-time"), totalTime);
    TryStrToFloat(node->attribute_raw("new-value"), newValue, kFormat);
    auto process = std::make_unique<TKarvonaSkillProcess>(skill, dest, totalTime, toLevel, static_cast<float>(newValue));
    if (TryStrToInt(node->attribute_raw("progress"), progress) && progress > 0)
      process->SetStartTime(std::max<int64_t>(SkillTickCount() - progress, 0));
    FProcesses.push_back(std::move(process));
  }

  TKarvonaSkillSystem& FTarget;
  TKarvonaSkillSystem& FScratch;
};
} // namespace

void TKarvonaSkillSystem::SaveToStream(TStream& stream) const
{
  TVq_XmlDocument document;
  TSkillWriter(document).Write(*this);
  document.saveToStream(&stream, true);
}

void TKarvonaSkillSystem::SaveToFile(const std::string& fileName) const
{
  TVq_XmlDocument document;
  TSkillWriter(document).Write(*this);
  document.saveToFile(fileName, true);
}

void TKarvonaSkillSystem::LoadFromStream(TStream& stream)
{
  TVq_XmlDocument document;
  document.loadFromStream(stream);
  TObjectPtr<TKarvonaSkillSystem> scratch(new TKarvonaSkillSystem(nullptr));
  TSkillReader reader(*this, *scratch);
  reader.FPosition = FPosition;
  reader.FLanguage = FLanguage;
  reader.Read(document);
  // Everything read: take it over.
  if (!reader.FName.empty())
    SetName(reader.FName);
  SetPosition(reader.FPosition);
  FLanguage = reader.FLanguage;
  while (scratch->Groups().Count() > 0)
    scratch->Groups().Items(0)->SetCollection(FGroups.get());
  // Freeing the scratch system waits for its worker, which runs main-thread
  // work: done before the processes are handed over, so none is applied
  // before this returns.
  scratch.reset();
  for (auto& process : reader.FProcesses)
    FLeveling->AddProcess(process.release());
}

void TKarvonaSkillSystem::LoadFromFile(const std::string& fileName)
{
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}
