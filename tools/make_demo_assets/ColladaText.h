// The two COLLADA documents of the demo character, as text: the skinned
// model and its run cycle.
#pragma once

#include <string>

std::string CharacterDocument();
std::string RunCycleDocument();
