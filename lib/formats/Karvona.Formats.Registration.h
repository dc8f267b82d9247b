// The one start-up routine of the formats: registers the zip compression
// methods, the ".kmf" loader, the ".kmf" exporter and the ".dae" loader.
// It lives in karvona_formats_registration, above the format libraries it
// names, so that no library cycle runs through the COLLADA import. Nothing registers itself from a static initializer,
// as static libraries would drop such objects. Safe to call more than once
// and from several threads.
#pragma once

void RegisterKarvonaFormats();
