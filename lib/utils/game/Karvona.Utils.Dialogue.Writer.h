// Writes a dialogue system as a dialogue file.
#pragma once

#include <string>

class TStream;
class TKarvonaDialogueSystem;

class TKarvonaDialogueWriter
{
public:
  // The beautified document from the stream's position 0.
  void SaveToStream(const TKarvonaDialogueSystem& system, TStream& stream);
  // Replaces the file only once the whole text is written.
  void SaveToFile(const TKarvonaDialogueSystem& system, const std::string& fileName);
};
