// The window host: shows a form's canvas bitmap in a real, fixed-size SDL
// window captioned with the form's caption. Rendering never needs the
// window: the scene renders through the one surfaceless GL context into the
// form's bitmap, and SDL's software renderer only presents that bitmap, so
// no second GL context exists.
#pragma once

class TForm;

// Opens the window, runs the application's loop until the window closes
// (or SIGINT, which SDL reports as a quit) and closes the window. Raises
// Exception when SDL or the window cannot be set up.
void RunFormInWindow(TForm& form);
