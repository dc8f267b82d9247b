/*
 * Builds an XML tree from a dialogue system and saves it to a stream or a file. Each save has its
 * own document and a temporary writer, which sets up the declaration and the root element and then
 * walks down through the dialogues, their characters and items, and the events of each item.
 * WriteItems and WriteItem call each other, so nested items become nested elements.
 */
#include "lib/utils/game/Karvona.Utils.Dialogue.Writer.h"

#include "lib/utils/game/Karvona.Utils.Dialogue.System.h"
#include "lib/utils/xml/Karvona.Utils.Xml.h"
#include "platform/rtl/TextFormat.h"

namespace
{
class TDialogueDocumentWriter
{
public:
  explicit TDialogueDocumentWriter(TVq_XmlDocument& document) : FDocument(document) {}

  void Write(const TKarvonaDialogueSystem& system)
  {
    // The declaration is itself an element, of kind vqDocument, and serves as the document's root;
    // "dialogues" hangs below it as its child.
    TVq_XmlElement* declaration = TVq_XmlElement::Create(FDocument, nullptr, "", "xml");
    declaration->setKind(vqDocument);
    declaration->setAttributeRaw("version", FormatFloat("0.0", 1, FFormat));
    declaration->setAttributeRaw("encoding", "UTF-8");
    declaration->setAttributeRaw("standalone", "yes");
    FDocument.setRoot(declaration);
    TVq_XmlElement* root = Element(declaration, "dialogues");
    root->setAttributeRaw("id", system.Id());
    root->setAttributeRaw("default-lang", system.LanguageName());
    for (int i = 0; i < system.Dialogues().Count(); ++i)
      WriteDialogue(root, *system.Dialogues().Items(i));
  }

private:
  TVq_XmlElement* Element(TVq_XmlElement* parent, std::string_view name)
  {
    return TVq_XmlElement::Create(FDocument, parent, "", name);
  }

  // id, position and (only when disabled) enabled.
  TVq_XmlElement* Member(TVq_XmlElement* parent, std::string_view name, const TKarvonaDialogueCustomItem& member,
                         const char* kind = nullptr, const std::string& kindName = {})
  {
    TVq_XmlElement* node = Element(parent, name);
    node->setAttributeRaw("id", member.Ident());
    // kind is the attribute's name and kindName its value; a null kind leaves the attribute out,
    // as for dialogues and characters.
    if (kind)
      node->setAttributeRaw(kind, kindName);
    // X and Y share one attribute, split by a semicolon: 120 and 40 give "120;40".
    node->setAttributeRaw("position", FloatToStr(static_cast<double>(member.Position().X), FFormat) + ";" +
                                        FloatToStr(static_cast<double>(member.Position().Y), FFormat));
    if (!member.Enabled())
      node->setAttributeRaw("enabled", "false");
    return node;
  }

  void WriteParams(TVq_XmlElement* parent, const TKarvonaDialogueParameterizedItem& member)
  {
    // Leaves no empty "params" element behind; the other lists follow the same rule.
    if (member.Parameters().Count() == 0)
      return;
    TVq_XmlElement* params = Element(parent, "params");
    for (const auto& pair : member.Parameters())
    {
      TVq_XmlElement* param = Element(params, "param");
      param->setAttributeRaw("name", pair.Key);
      // An empty value stays empty text, so it reads back empty.
      if (pair.Value.IsEmpty())
        param->setRawValue("");
      else
        param->setValue(pair.Value);
    }
  }

  void WriteDialogue(TVq_XmlElement* parent, const TKarvonaDialogue& dialogue)
  {
    TVq_XmlElement* node = Member(parent, "dialogue", dialogue);
    WriteParams(node, dialogue);
    if (dialogue.Characters().Count() > 0)
    {
      TVq_XmlElement* characters = Element(node, "characters");
      for (int i = 0; i < dialogue.Characters().Count(); ++i)
      {
        const TKarvonaDialogueCharacter& character = *dialogue.Characters().Items(i);
        TVq_XmlElement* c = Member(characters, "character", character);
        c->setAttributeRaw("name", character.Name());
        WriteParams(c, character);
      }
    }
    WriteItems(node, dialogue);
  }

  // Takes a dialogue or an item as owner. The recursion ends at an owner without items.
  void WriteItems(TVq_XmlElement* parent, const TKarvonaDialogueParentItem& owner)
  {
    if (owner.Items().Count() == 0)
      return;
    TVq_XmlElement* items = Element(parent, "items");
    for (int i = 0; i < owner.Items().Count(); ++i)
      WriteItem(items, *owner.Items().Items(i));
  }

  void WriteItem(TVq_XmlElement* parent, const TKarvonaDialogueItem& item)
  {
    TVq_XmlElement* node = Member(parent, "item", item, "kind", DialogueItemKindToStr(item.Kind()));
    // Only an explicit name: writing the fallback would make it stick.
    if (!item.ExplicitDisplayName().empty())
      node->setAttributeRaw("display-name", item.ExplicitDisplayName());
    if (!item.Character().empty())
      node->setAttributeRaw("character", item.Character());
    // The kind decides here, not the text: a reference item gets "ref" even if its reference is
    // empty, and other kinds never write theirs.
    if (item.Kind() == TKarvonaDialogueItemKind::Reference)
      node->setAttributeRaw("ref", item.Reference());
    // Zero and negative times are left out, so in the file they look the same.
    if (item.DisplayTime() > 0)
      node->setAttributeRaw("display-time", IntToStr(item.DisplayTime()));
    WriteParams(node, item);
    // The cast is needed because the map is reached through a const item, while ToXml is called on
    // a non-const one.
    if (item.Text().Count() > 0)
      const_cast<TKarvonaLanguageMap&>(item.Text()).ToXml("text", true, node);
    if (item.Events().Count() > 0)
    {
      TVq_XmlElement* events = Element(node, "events");
      for (int i = 0; i < item.Events().Count(); ++i)
        WriteEvent(events, *item.Events().Items(i));
    }
    // Child items come last, after the item's own params, text and events.
    WriteItems(node, item);
  }

  // Events stay a flat list under their item: one that belongs to another event names it in
  // "owner" instead of being nested in it. They don't go through Member, so a change to the id,
  // position or enabled attributes there must be repeated here.
  void WriteEvent(TVq_XmlElement* parent, const TKarvonaDialogueItemEvent& event)
  {
    TVq_XmlElement* node = Element(parent, "event");
    node->setAttributeRaw("id", event.Ident());
    if (!event.OwnerEvent().empty())
      node->setAttributeRaw("owner", event.OwnerEvent());
    node->setAttributeRaw("kind", DialogueEventKindToStr(event.Kind()));
    node->setAttributeRaw("position", FloatToStr(static_cast<double>(event.Position().X), FFormat) + ";" +
                                        FloatToStr(static_cast<double>(event.Position().Y), FFormat));
    if (!event.Enabled())
      node->setAttributeRaw("enabled", "false");
    // Written for every event, so an unset trigger appears as "undefined".
    node->setAttributeRaw("trigger", DialogueEventTriggerToStr(event.Trigger()));
    if (!event.Scope().empty())
      node->setAttributeRaw("scope", event.Scope());
    if (event.Iterations() > 0)
      node->setAttributeRaw("iterations", IntToStr(event.Iterations()));
    WriteParams(node, event);
    if (event.Data().Count() > 0)
      const_cast<TKarvonaLanguageMap&>(event.Data()).ToXml("data", true, node);
  }

  // Held by reference, so the document must outlive the writer; both save methods declare it
  // first.
  TVq_XmlDocument& FDocument;
  const TFormatSettings FFormat{};
};
} // namespace

void TKarvonaDialogueWriter::SaveToStream(const TKarvonaDialogueSystem& system, TStream& stream)
{
  // The tree is complete before saving starts, so an exception while building it leaves the stream
  // untouched.
  TVq_XmlDocument document;
  TDialogueDocumentWriter(document).Write(system);
  document.saveToStream(&stream, true);
}

void TKarvonaDialogueWriter::SaveToFile(const TKarvonaDialogueSystem& system, const std::string& fileName)
{
  // As with the stream, a failure while building comes before the file is touched.
  TVq_XmlDocument document;
  TDialogueDocumentWriter(document).Write(system);
  document.saveToFile(fileName, true);
}
