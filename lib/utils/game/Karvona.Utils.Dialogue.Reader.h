// Reads dialogue files (".dlg", ".dia") into a dialogue system.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <string>

class TStream;
class TKarvonaDialogueSystem;
class TVq_XmlDocument;

KARVONA_DECLARE_EXCEPTION(EKarvonaDialogueReaderException, Exception);

class TKarvonaDialogueReader
{
public:
  // A new system without owner; the caller owns it.
  TKarvonaDialogueSystem* LoadFromStream(TStream& stream);
  TKarvonaDialogueSystem* LoadFromFile(const std::string& fileName);
  // Adds the file's dialogues behind system's own and takes its id and
  // language. The file is read into a fresh system first, so a failing
  // read leaves system as it was.
  void AddFromStream(TStream& stream, TKarvonaDialogueSystem& system);
  void AddFromFile(const std::string& fileName, TKarvonaDialogueSystem& system);
};
