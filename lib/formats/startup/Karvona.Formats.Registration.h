// The one start-up routine of the formats: calls each format library's own
// routine (zip compression methods, the model asset class, the ".kmf"
// loader and exporter, the ".dae" loader). It lives in
// karvona_formats_startup, above every library it names, so no library
// depends upward. Nothing registers itself from a static initializer, as
// static libraries would drop such objects. Safe to call more than once
// and from several threads.
#pragma once

void RegisterKarvonaFormats();
