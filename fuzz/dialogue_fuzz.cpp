// Dialogue files (".dlg", ".dia"): a file that loads is written, loaded into
// a fresh system and written again; both texts must be the same, so saving
// loses nothing the reader took. A failing load must leave the system it
// was read into untouched.
#include "fuzz/FuzzTarget.h"

#include "lib/utils/game/Karvona.Utils.Dialogue.Reader.h"
#include "lib/utils/game/Karvona.Utils.Dialogue.System.h"
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/StringStream.h"

namespace
{

std::string Save(const TKarvonaDialogueSystem& system)
{
  TStringStream stream;
  system.SaveToStream(stream);
  return stream.DataString();
}

std::string Read(const uint8_t* data, size_t size)
{
  TObjectPtr<TKarvonaDialogueSystem> system(new TKarvonaDialogueSystem(nullptr));
  system->SetId("before");
  const std::string before = Save(*system);
  TBytesStream stream(TBytes(data, data + size));
  try
  {
    system->LoadFromStream(stream);
  }
  catch (...)
  {
    if (Save(*system) != before)
      FuzzFinding("a failing load changed the system");
    throw;
  }
  const std::string written = Save(*system);
  TObjectPtr<TKarvonaDialogueSystem> again(new TKarvonaDialogueSystem(nullptr));
  TStringStream text(written);
  again->LoadFromStream(text);
  if (Save(*again) != written)
    FuzzFinding("written dialogue file reads back differently:\n" + written.substr(0, 400));
  return "dialogues=" + std::to_string(system->Dialogues().Count()) + " bytes=" + std::to_string(written.size());
}

}  // namespace

// Structural errors, XML parse errors, and language ids that read as
// numbers or Booleans (EInvalidCast from the language map).
const TFuzzTarget kFuzzTarget{
  .Extensions = ".dlg .dia",
  .MaxLength = 64 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<EKarvonaDialogueReaderException, EVq_XmlParseError, EInvalidCast>,
};
