// Start-up registration of lib/animation: the joint, armature and animation
// classes under their qualified names, and the scene-node members that key
// animations write ("TransformMatrix" and "Rotation" on transforms,
// "Coordinates" and "Vertices" on meshes), and the frame-cache driver of the
// definitions. Registering again does nothing.
#pragma once

void RegisterAnimationClasses();
// Takes the classes out of the class registry; the members, the frame-cache
// driver and the model's services stay installed.
void UnregisterAnimationClasses();
