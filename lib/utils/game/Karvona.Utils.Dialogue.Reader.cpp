/*
 * Turns dialogue XML into a tree of dialogues, characters, items and events. The document reader
 * checks the root, sets the system's id and language and descends by tag, adding a member to its
 * parent's collection before filling it in. Items nest to any depth because ReadItem and ReadItems
 * call each other. The public loaders all end in AddFromStream, which reads into a system of its
 * own and then moves the dialogues over.
 */
#include "lib/utils/game/Karvona.Utils.Dialogue.Reader.h"

#include "lib/utils/game/Karvona.Utils.Dialogue.System.h"
#include "lib/utils/game/Karvona.Utils.GameXml.h"
#include "lib/utils/xml/Karvona.Utils.Xml.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>

namespace
{
using GameXml::FirstChild;
using GameXml::ForEachChild;
using GameXml::HasAttribute;

// False for a missing attribute as well as for text that is no integer, so the callers keep the
// member's default in both cases.
bool TryReadInt(const TVq_XmlElement* element, std::string_view name, int32_t& value)
{
  return HasAttribute(element, name) && TryStrToInt(element->attribute_raw(name), value);
}

// "x;y" in en-US numbers; a part that does not convert gives 0, any other
// number of parts (0, 0).
TPointF ReadPosition(const TVq_XmlElement* element)
{
  // For "1.5;-2" the split is at 3 and the parts are "1.5" and "-2"; "1;2;3" has a second
  // semicolon and gives (0, 0).
  const std::string text = element->attribute_raw("position");
  const size_t split = text.find(';');
  if (split == std::string::npos || text.find(';', split + 1) != std::string::npos)
    return {0, 0};
  auto coordinate = [](std::string_view part) -> float {
    // The bound is the largest float, since a double beyond it has no defined conversion to float.
    // The negated comparison turns NaN away too.
    double value = 0;
    if (!TryStrToFloat(part, value, TFormatSettings{}) || !(std::abs(value) <= 3.4028234663852886e38))
      return 0;
    return static_cast<float>(value);
  };
  return {coordinate(std::string_view(text).substr(0, split)), coordinate(std::string_view(text).substr(split + 1))};
}

class TDialogueDocumentReader
{
public:
  // Keeps a reference, so the system must outlive the reader.
  explicit TDialogueDocumentReader(TKarvonaDialogueSystem& system) : FSystem(system) {}

  void Read(const TVq_XmlDocument& document)
  {
    TVq_XmlElement* root = document.root() ? document.root()->asElement() : nullptr;
    // An "xml" element may wrap the real root. A wrapper without children stays the root here and
    // then fails the name check.
    if (root && root->name() == "xml" && root->nodes() && !root->nodes()->empty())
      root = FirstChild(root, "dialogues");
    if (!root || root->name() != "dialogues")
      throw EKarvonaDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
    FSystem.SetId(root->attribute_raw("id"));
    FSystem.SetLanguage(GetLanguageIndex(root->attribute_raw("default-lang")));
    // An empty "dialogues" element is a system without dialogues: the
    // writer produces exactly that.
    ForEachChild(root, "dialogue", [&](TVq_XmlElement* node) { ReadDialogue(node); });
  }

private:
  static void ReadCommon(const TVq_XmlElement* node, TKarvonaDialogueCustomItem& member)
  {
    // Replaces the random id that the member's constructor made.
    member.SetIdent(node->attribute_raw("id"));
    // Without the attribute the member keeps its own setting. With it, whatever is not "true" in
    // some letter case disables the member, "1" included.
    if (HasAttribute(node, "enabled"))
      member.SetEnabled(LowerCase(node->attribute_raw("enabled")) == "true");
    member.SetPosition(ReadPosition(node));
  }

  static void ReadParams(const TVq_XmlElement* node, TKarvonaDialogueParameterizedItem& member)
  {
    ForEachChild(node, "param", [&](TVq_XmlElement* param) {
      member.AddParameter(param->attribute_raw("name"), param->getValue());
    });
  }

  void ReadDialogue(const TVq_XmlElement* node)
  {
    auto* dialogue = static_cast<TKarvonaDialogue*>(FSystem.Dialogues().Add());
    ReadCommon(node, *dialogue);
    ForEachChild(node, "params", [&](TVq_XmlElement* params) { ReadParams(params, *dialogue); });
    // Characters come before items because SetCharacter looks its text up at once and would find
    // nothing in a list still empty.
    if (TVq_XmlElement* characters = FirstChild(node, "characters"))
      ForEachChild(characters, "character", [&](TVq_XmlElement* c) { ReadCharacter(c, *dialogue); });
    if (TVq_XmlElement* items = FirstChild(node, "items"))
      ReadItems(items, *dialogue);
  }

  static void ReadCharacter(const TVq_XmlElement* node, TKarvonaDialogue& dialogue)
  {
    TKarvonaDialogueCharacter* character = dialogue.Characters().Add();
    ReadCommon(node, *character);
    character->SetName(Trim(node->attribute_raw("name")));
    ForEachChild(node, "params", [&](TVq_XmlElement* params) { ReadParams(params, *character); });
  }

  void ReadItems(const TVq_XmlElement* node, TKarvonaDialogueParentItem& parent)
  {
    ForEachChild(node, "item", [&](TVq_XmlElement* child) { ReadItem(child, parent); });
  }

  void ReadItem(const TVq_XmlElement* node, TKarvonaDialogueParentItem& parent)
  {
    TKarvonaDialogueItem* item = parent.Items().Add();
    ReadCommon(node, *item);
    // The kind has to be set before the reference below, which is read for reference items alone.
    item->SetKind(StrToDialogueItemKind(node->attribute_raw("kind")));
    if (const std::string character = Trim(node->attribute_raw("character")); !character.empty())
      item->SetCharacter(character);
    if (const std::string name = Trim(node->attribute_raw("display-name")); !name.empty())
      item->SetDisplayName(name);
    if (item->Kind() == TKarvonaDialogueItemKind::Reference)
      item->SetReference(Trim(node->attribute_raw("ref")));
    int32_t displayTime = 0;
    if (TryReadInt(node, "display-time", displayTime))
      item->SetDisplayTime(displayTime);
    // One pass that tells the children apart by name, so their order in the file does not matter
    // and a second "params" or "items" block is read as well.
    ForEachChild(node, "", [&](TVq_XmlElement* child) {
      if (child->name() == "text")
        item->Text().FromXml(child);
      else if (child->name() == "params")
        ReadParams(child, *item);
      else if (child->name() == "events")
        ForEachChild(child, "event", [&](TVq_XmlElement* e) { ReadEvent(e, *item); });
      else if (child->name() == "items")
        ReadItems(child, *item);
    });
  }

  static void ReadEvent(const TVq_XmlElement* node, TKarvonaDialogueItem& item)
  {
    TKarvonaDialogueItemEvent* event = item.Events().Add();
    ReadCommon(node, *event);
    event->SetOwnerEvent(node->attribute_raw("owner"));
    event->SetKind(StrToDialogueEventKind(node->attribute_raw("kind")));
    event->SetTrigger(StrToDialogueEventTrigger(node->attribute_raw("trigger")));
    event->SetScope(node->attribute_raw("scope"));
    int32_t iterations = 0;
    if (TryReadInt(node, "iterations", iterations))
      event->SetIterations(iterations);
    ForEachChild(node, "", [&](TVq_XmlElement* child) {
      if (child->name() == "data")
        event->Data().FromXml(child);
      else if (child->name() == "params")
        ReadParams(child, *event);
    });
  }

  TKarvonaDialogueSystem& FSystem;
};
} // namespace

TKarvonaDialogueSystem* TKarvonaDialogueReader::LoadFromStream(TStream& stream)
{
  // Frees the new system if reading raises; release hands it to the caller after a complete read.
  TObjectPtr<TKarvonaDialogueSystem> system(new TKarvonaDialogueSystem(nullptr));
  AddFromStream(stream, *system);
  return system.release();
}

TKarvonaDialogueSystem* TKarvonaDialogueReader::LoadFromFile(const std::string& fileName)
{
  // Others may read the file meanwhile but not write to it.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStream(stream);
}

void TKarvonaDialogueReader::AddFromStream(TStream& stream, TKarvonaDialogueSystem& system)
{
  TVq_XmlDocument document;
  document.loadFromStream(stream);
  TObjectPtr<TKarvonaDialogueSystem> loaded(new TKarvonaDialogueSystem(nullptr));
  TDialogueDocumentReader(*loaded).Read(document);
  system.SetId(loaded->Id());
  system.SetLanguage(loaded->Language());
  // The dialogues are moved rather than copied; loaded is left without them and is freed on
  // return.
  system.TakeDialogues(*loaded);
}

void TKarvonaDialogueReader::AddFromFile(const std::string& fileName, TKarvonaDialogueSystem& system)
{
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  AddFromStream(stream, system);
}
