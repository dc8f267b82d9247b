// Registers the image file formats of the engine (DDS, TGA); part of the
// imaging start-up, which runs it once.
#pragma once

void RegisterImagingFileFormats();
