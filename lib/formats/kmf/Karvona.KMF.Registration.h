// The KMF library's start-up routine: the ".kmf" loader and exporter, and
// the writer that stores a model asset's definition as KMF with a compact
// JSON body (format 1, no options). RegisterKarvonaFormats calls it once.
#pragma once

void RegisterKarvonaKMFFormat();
