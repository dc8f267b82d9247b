// Registers the scene-node classes of lib/scene under their qualified names
// ("Karvona.Control.TKarvonaControl", "Karvona.Transform.TKarvonaTransform",
// "Karvona.Segment.TKarvonaSegment", "Karvona.Group.TKarvonaGroup"), so they
// can be created by name. Called at start-up; registering again does nothing.
#pragma once

void RegisterSceneClasses();
void UnregisterSceneClasses();
