// The program's start-up and shutdown routines: the modules' registrations
// that static libraries cannot run by themselves, in dependency order, and
// their undoing in reverse.
#pragma once

void StartTroupeviewModules();
void StopTroupeviewModules();
