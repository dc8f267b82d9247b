// The program's start-up and shutdown routines: the modules' registrations
// that static libraries cannot run by themselves, in dependency order, and
// their undoing in reverse.
#pragma once

// Sets the process's allocator up for frame-by-frame rendering; call first.
// A software GL driver allocates and frees megabytes of scratch memory every
// frame: with the allocator's default thresholds that memory goes back to
// the system each frame and every page faults in again on the next one.
void KeepFrameMemoryBetweenFrames();

void StartTroupeviewModules();
void StopTroupeviewModules();
