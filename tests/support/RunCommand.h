// Runs a shell command and collects what it writes to standard output, for
// tests that drive the project's tools and programs, or peer tools.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct TCommandResult
{
  std::string Output;
  // The command's exit status; -1 when it could not start or did not exit.
  int ExitStatus = -1;
};

inline TCommandResult RunCommand(const std::string& command)
{
  TCommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return result;
  std::array<char, 4096> chunk;
  for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
    result.Output.append(chunk.data(), n);
  const int status = pclose(pipe);
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
