// Inventory files (".iff"): a file that loads is written, loaded into a
// fresh inventory and written again; both texts must be the same. A failing
// load must leave the inventory it was read into untouched.
#include "fuzz/FuzzTarget.h"

#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/StringStream.h"

namespace
{

std::string Save(const TKarvonaInventory& inventory)
{
  TStringStream stream;
  inventory.SaveToStream(stream);
  return stream.DataString();
}

std::string Read(const uint8_t* data, size_t size)
{
  TObjectPtr<TKarvonaInventory> inventory(new TKarvonaInventory(nullptr));
  inventory->AddItemTemplate("before");
  const std::string before = Save(*inventory);
  TBytesStream stream(TBytes(data, data + size));
  try
  {
    inventory->LoadFromStream(stream);
  }
  catch (...)
  {
    if (Save(*inventory) != before)
      FuzzFinding("a failing load changed the inventory");
    throw;
  }
  const std::string written = Save(*inventory);
  TObjectPtr<TKarvonaInventory> again(new TKarvonaInventory(nullptr));
  TStringStream text(written);
  again->LoadFromStream(text);
  if (Save(*again) != written)
    FuzzFinding("written inventory file reads back differently:\n" + written.substr(0, 400));
  return "templates=" + std::to_string(inventory->ItemTemplates().Count()) +
         " items=" + std::to_string(inventory->CollectedItems().Count());
}

}  // namespace

// XML parse errors, a missing "inventory" element (the base Exception), and
// language ids that read as numbers or Booleans (EInvalidCast).
const TFuzzTarget kFuzzTarget{
  .Extensions = ".iff",
  .MaxLength = 64 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<Exception>,
};
