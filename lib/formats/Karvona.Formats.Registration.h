// The one start-up routine of the formats: registers the zip compression
// methods, the ".kmf" loader and the ".kmf" exporter (and, as it arrives,
// the ".dae" loader). Nothing registers itself from a static initializer,
// as static libraries would drop such objects. Safe to call more than once
// and from several threads.
#pragma once

void RegisterKarvonaFormats();
