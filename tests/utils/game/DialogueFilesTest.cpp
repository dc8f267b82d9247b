// Dialogue files: the exact text written, the tolerant attribute reads,
// round trips, and failures that leave the system as it was.
#include "DialogueTestSupport.h"

#include "lib/utils/game/Karvona.Utils.Dialogue.Reader.h"
#include "lib/utils/xml/Karvona.Utils.Xml.h"
#include "platform/rtl/StringStream.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// Saves and loads through string streams, so the written text and the loaded objects can be
// compared in memory; only the stored expected text and one temporary file come from disk.
// BuildFixed fills the fixture's own system, and Load adds to whatever system it is given, so a
// test that wants a clean result passes a new one.
class DialogueFiles : public DialogueFixture
{
protected:
  // One dialogue with a character, a question with an answer, texts,
  // events and parameters of every kind the file keeps.
  void BuildFixed()
  {
    // fixed.dlg holds the exact text of what is built here, so a change to any value or to the
    // order of the calls needs the same change in that file. The round trip test also reads
    // several of these values back by ident.
    system->SetId("sys");
    system->SetLanguage(2);
    TKarvonaDialogue* dialogue = AddDialogue("d1");
    dialogue->SetPosition({1.5f, -2});
    dialogue->AddParameter("mood", "calm");
    TKarvonaDialogueCharacter* anna = dialogue->Characters().Add();
    anna->SetIdent("c1");
    anna->SetName("Anna");
    anna->SetPosition({0.1f, 12});
    anna->AddParameter("age", 42);
    TKarvonaDialogueItem* q = AddItem(*dialogue, "q1", TKarvonaDialogueItemKind::Question, 500);
    // The question gets no display name of its own, so that after loading its DisplayName must
    // come from the character c1, "Anna", while its ExplicitDisplayName stays empty.
    q->SetCharacter("c1");
    q->Text().AddOrSetValue("en-us", "Who are you?");
    q->AddParameter("weight", 4.5);
    TKarvonaDialogueItemEvent* event = q->Events().Add();
    event->SetIdent("e1");
    event->SetKind(TKarvonaDialogueEventKind::ObjProperty);
    event->SetTrigger(TKarvonaDialogueEventTrigger::OnTimeout);
    event->SetScope("ui");
    event->SetIterations(2);
    event->SetOwnerEvent("root");
    event->SetEnabled(false);
    event->AddParameter("Visible", true);
    // An empty value is a case of its own beside the integer 42, the float 4.5 and the boolean: it
    // must be written and come back empty, not get lost or turn into text.
    event->AddParameter("none", TValue());
    event->Data().AddOrSetValue("*", "data");
    TKarvonaDialogueItem* a = AddItem(*q, "a1", TKarvonaDialogueItemKind::Answer);
    a->SetDisplayName("Me");
    TKarvonaDialogueItem* r = AddItem(*dialogue, "r1", TKarvonaDialogueItemKind::Reference);
    r->SetReference("q1");
    r->SetEnabled(false);
  }

  std::string Save(const TKarvonaDialogueSystem& s)
  {
    TStringStream stream;
    s.SaveToStream(stream);
    return stream.DataString();
  }

  void Load(const std::string& text, TKarvonaDialogueSystem& s)
  {
    TStringStream stream(text);
    s.LoadFromStream(stream);
  }

  static std::string Fixture(const std::string& name)
  {
    // Binary mode keeps the line ends as they are stored, since the comparison is byte for byte.
    // If the file cannot be opened the result is an empty string, so the test fails on the
    // comparison and not here.
    std::ifstream in(std::string(KARVONA_TEST_DATA_DIR) + "/utils/game/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A file of one dialogue whose first item carries the given attributes.
  std::string OneItem(const std::string& attributes, const std::string& eventAttributes = "")
  {
    // The attributes are pasted in as they stand, so the caller supplies the quotes and any
    // escaping. With both arguments empty the item and the event carry nothing but their ids,
    // which is how the defaults are tested.
    return "<?xml version=\"1.0\"?><dialogues id=\"s\"><dialogue id=\"d\"><items><item id=\"i\" " + attributes +
           "><events><event id=\"e\" " + eventAttributes + "/></events></item></items></dialogue></dialogues>";
  }

  TKarvonaDialogueItem* LoadOneItem(const std::string& attributes, const std::string& eventAttributes = "")
  {
    // Loading adds dialogues, so without a new system Items(0) would still be the dialogue of the
    // previous call. The item returned belongs to this system and is gone after the next call.
    system.reset(new TKarvonaDialogueSystem(nullptr));
    Load(OneItem(attributes, eventAttributes), *system);
    return system->Dialogues().Items(0)->Items().Items(0);
  }
};

TEST_F(DialogueFiles, WritesTheFixedSystemExactly)
{
  BuildFixed();
  EXPECT_EQ(Save(*system), Fixture("fixed.dlg"));
}

TEST_F(DialogueFiles, RoundTripKeepsEverythingTheFileStores)
{
  BuildFixed();
  const std::string text = Save(*system);
  TObjectPtr<TKarvonaDialogueSystem> loaded(new TKarvonaDialogueSystem(nullptr));
  Load(text, *loaded);
  // Equal text shows that nothing the writer stores was lost; the checks below look at the loaded
  // objects themselves, for kinds and resolved references.
  EXPECT_EQ(Save(*loaded), text);
  EXPECT_EQ(loaded->Language(), 2);
  TKarvonaDialogue* d = loaded->Dialogues().Items(0);
  EXPECT_EQ(d->GetParameter("mood").ToString(), "calm");
  TKarvonaDialogueItem* q = d->FindItem("q1");
  EXPECT_EQ(q->CharacterRef(), d->Characters().Items(0));
  EXPECT_EQ(q->DisplayName(), "Anna");
  EXPECT_EQ(q->ExplicitDisplayName(), "");
  EXPECT_EQ(q->GetParameter("weight").Kind(), TValueKind::Float);
  EXPECT_EQ(d->Characters().Items(0)->GetParameter("age").Kind(), TValueKind::Integer);
  TKarvonaDialogueItemEvent* e = q->FindEventById("e1");
  EXPECT_EQ(e->GetParameter("Visible").Kind(), TValueKind::Boolean);
  EXPECT_TRUE(e->GetParameter("none").IsEmpty());
  // The event was saved with SetIterations(2), yet its IterationCount starts at 0 after loading:
  // the two are separate values.
  EXPECT_EQ(e->IterationCount(), 0);
}

TEST_F(DialogueFiles, EmptySystemAndRawTextsComeBackUnchanged)
{
  // Text that looks like a number must stay text: read through a number, "007" would come back as
  // "7".
  system->SetId("007");
  TKarvonaDialogue* d = AddDialogue("");
  d->Characters().Add()->SetIdent("c");
  AddItem(*d, "007", TKarvonaDialogueItemKind::Reference);
  TObjectPtr<TKarvonaDialogueSystem> loaded(new TKarvonaDialogueSystem(nullptr));
  Load(Save(*system), *loaded);
  EXPECT_EQ(loaded->Id(), "007");
  TKarvonaDialogue* back = loaded->Dialogues().Items(0);
  EXPECT_EQ(back->Ident(), "");
  EXPECT_EQ(back->Characters().Items(0)->Name(), "");
  EXPECT_EQ(back->Items().Items(0)->Ident(), "007");
  EXPECT_EQ(back->Items().Items(0)->Reference(), "");

  // A system without dialogues still has to write a root element that the reader accepts, with its
  // id.
  TObjectPtr<TKarvonaDialogueSystem> empty(new TKarvonaDialogueSystem(nullptr));
  empty->SetId("none");
  TObjectPtr<TKarvonaDialogueSystem> emptyBack(new TKarvonaDialogueSystem(nullptr));
  Load(Save(*empty), *emptyBack);
  EXPECT_EQ(emptyBack->Id(), "none");
  EXPECT_EQ(emptyBack->Dialogues().Count(), 0);
}

TEST_F(DialogueFiles, PositionsReadTolerantly)
{
  // A half that is no number, or that a float cannot hold as with 1e99, reads as 0 and the other
  // half is kept: "a;2" gives 0 and 2. Text without exactly two halves gives 0 and 0, so "3" does
  // not even keep its 3.
  const struct
  {
    const char* text;
    float x, y;
  } cases[] = {{"1.5;-2", 1.5f, -2}, {"a;2", 0, 2}, {"3", 0, 0}, {"1;2;3", 0, 0}, {"1e99;1", 0, 1}};
  for (const auto& c : cases)
  {
    TKarvonaDialogueItem* item = LoadOneItem(std::string("position=\"") + c.text + "\"");
    EXPECT_EQ(item->Position().X, c.x) << c.text;
    EXPECT_EQ(item->Position().Y, c.y) << c.text;
  }
}

TEST_F(DialogueFiles, KindsTriggersAndEnabledReadAsDocumented)
{
  // The item has no kind and no enabled attribute and reads as None and enabled. The event's names
  // are matched whatever their case.
  TKarvonaDialogueItem* item = LoadOneItem("", "trigger=\"ONBEGIN\" kind=\"PROPERTY\"");
  EXPECT_EQ(item->Kind(), TKarvonaDialogueItemKind::None);
  EXPECT_TRUE(item->Enabled());
  EXPECT_EQ(item->Events().Items(0)->Trigger(), TKarvonaDialogueEventTrigger::OnBegin);
  EXPECT_EQ(item->Events().Items(0)->Kind(), TKarvonaDialogueEventKind::ObjProperty);
  item = LoadOneItem("kind=\"Answer\"");
  EXPECT_EQ(item->Kind(), TKarvonaDialogueItemKind::Answer);
  EXPECT_EQ(item->Events().Items(0)->Trigger(), TKarvonaDialogueEventTrigger::Undefined);
  EXPECT_EQ(item->Events().Items(0)->Kind(), TKarvonaDialogueEventKind::Misc);
  // A missing attribute leaves the item enabled, but one that is there must say true, in whatever
  // case: "1" and the empty text disable.
  for (const char* disabled : {"FALSE", "no", "1", ""})
    EXPECT_FALSE(LoadOneItem(std::string("enabled=\"") + disabled + "\"")->Enabled()) << disabled;
  EXPECT_TRUE(LoadOneItem("enabled=\"True\"")->Enabled());
  EXPECT_EQ(LoadOneItem("display-time=\"x\"")->DisplayTime(), 0);
  EXPECT_EQ(LoadOneItem("display-time=\"250\"")->DisplayTime(), 250);
}

TEST_F(DialogueFiles, LoadingTwiceAddsEveryDialogueAgain)
{
  BuildFixed();
  const std::string text = Save(*system);
  TObjectPtr<TKarvonaDialogueSystem> loaded(new TKarvonaDialogueSystem(nullptr));
  Load(text, *loaded);
  // The second load neither replaces nor merges the dialogue with the same ident "d1", so 1 and 1
  // make 2.
  Load(text, *loaded);
  EXPECT_EQ(loaded->Dialogues().Count(), 2);
}

TEST_F(DialogueFiles, FailuresLeaveTheSystemAsItWas)
{
  BuildFixed();
  const std::string before = Save(*system);
  // An empty text counts as a missing root and gets the reader's own message. The third text
  // breaks off inside an open item, the fourth is well formed but refused for what it holds; both
  // fail after a dialogue has begun, so a half-read one must not stay behind.
  const struct
  {
    const char* text;
    const char* message; // empty: the parser's own error
  } cases[] = {
    {"<?xml version=\"1.0\"?><other/>", "invalid xml structure - \"dialogues\" tag expected"},
    {"", "invalid xml structure - \"dialogues\" tag expected"},
    {"<?xml version=\"1.0\"?><dialogues id=\"x\"><dialogue id=\"new\"><items><item id=\"a\">", ""},
    {"<?xml version=\"1.0\"?><dialogues id=\"x\"><dialogue id=\"n\"><items><item id=\"i\"><text><lang id=\"7\">"
     "t</lang></text></item></items></dialogue></dialogues>",
     ""},
  };
  for (const auto& c : cases)
  {
    try
    {
      Load(c.text, *system);
      ADD_FAILURE() << "no exception: " << c.text;
    }
    catch (const EKarvonaDialogueReaderException& e)
    {
      // A row with an empty message fails here if the reader's own exception arrives, as its error
      // has to come from elsewhere.
      EXPECT_EQ(e.Message(), c.message);
    }
    catch (const Exception& e)
    {
      EXPECT_STREQ(c.message, "") << e.Message();
    }
    // The same system serves all rows. Its id must still be "sys", not the "x" of the last two
    // texts.
    EXPECT_EQ(Save(*system), before) << c.text;
  }
}

TEST_F(DialogueFiles, FilesGoThroughTheSameForm)
{
  BuildFixed();
  const TTempFolder folder;
  const std::filesystem::path file = folder.Dir() / "test.dlg";
  system->SaveToFile(file.string());
  TObjectPtr<TKarvonaDialogueSystem> loaded(new TKarvonaDialogueSystem(nullptr));
  loaded->LoadFromFile(file.string());
  // Removing the file turns the same path into one that cannot be opened, for the failing load
  // below.
  std::filesystem::remove(file);
  EXPECT_EQ(Save(*loaded), Save(*system));
  // A file that is not there raises, as any that cannot be opened, and
  // leaves the system as it was.
  EXPECT_THROW(loaded->LoadFromFile(file.string()), Exception);
  EXPECT_EQ(Save(*loaded), Save(*system));
}

TEST_F(DialogueFiles, TextsHoldingTheSectionEndComeBackWhole)
{
  BuildFixed();
  // In XML "]]>" closes a CDATA section, so a writer that put this text into one section unchanged
  // would cut it after the "a". Two occurrences show that handling just the first is not enough.
  system->FindDialogue("d1")->FindItem("q1")->Text().AddOrSetValue("de-de", "a]]>b ]]> c");
  const std::string text = Save(*system);
  TObjectPtr<TKarvonaDialogueSystem> loaded(new TKarvonaDialogueSystem(nullptr));
  Load(text, *loaded);
  EXPECT_EQ(loaded->Dialogues().Items(0)->FindItem("q1")->Text().Items("de-de"), "a]]>b ]]> c");
  EXPECT_EQ(Save(*loaded), text);
}
} // namespace
