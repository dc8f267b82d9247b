// Names a call-out site as the call-out switch does, by the line of the
// engine's source that holds a text: a row that makes its move through the
// switch names the site without a line number that drifts with every edit.
// The test file passes the source folder it was compiled with.
#pragma once

#include "platform/fmx/CallOut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

inline std::string CallOutSiteOf(const std::string& sourceDir, const std::string& file, const std::string& text)
{
  std::ifstream in(std::filesystem::path(sourceDir) / file);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos)
      return file + ":" + std::to_string(n);
  ADD_FAILURE() << text << " is not in " << file;
  return {};
}

// Turns the call-out switch off at the end of a row's scope, whatever ends it.
struct TSwitchOff
{
  ~TSwitchOff() { callout::Off(); }
};
