// The frame loop of the animation frame cache: plays an animation of a
// model frame by frame, lets the armatures skin into position copies and
// stores every frame in the animation definition's frame buffers. Installed
// into the definitions by RegisterAnimationClasses.
#pragma once

class IAnimationCachingDriver;

IAnimationCachingDriver& AnimationFrameCacheDriver();
