// The texture failure report: when creating a GPU texture fails, the
// context writes "karvona3d.context.log" (the error and the driver's
// description, each line ending CR LF) and lets the failure go on.
#pragma once

#include <string>

// The folder the report is written to: by default the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state), made when missing. A per-user
// folder, so no other user can plant a link where the report is written.
void SetContextFailureReportFolder(const std::string& folder);
std::string ContextFailureReportFolder();

// Writes the report for an error; a failed write is logged, never raised.
void WriteContextFailureReport(const std::string& error);
