// The one start-up routine of the formats: registers the zip compression
// methods (and, as they arrive, the model loaders and exporters). Nothing
// registers itself from a static initializer, as static libraries would drop
// such objects. Safe to call more than once and from several threads.
#pragma once

void RegisterKarvonaFormats();
