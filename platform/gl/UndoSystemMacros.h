// Include right after the system window and GL headers (EGL, X11, SDL2) in a
// .cpp file that also includes engine headers. Those headers define object
// macros with plain words as names (X11's None, Always, Bool, Status, True,
// False, ...), which would rewrite the engine's enumerators and members of
// the same names. System headers stay out of public headers, so only such
// .cpp files need this. Code after it that needs an X11 value spells out
// the number instead of the macro.
//
// No include guard: a file may include system headers in more than one
// group and undo the macros after each.

#undef None
#undef Always
#undef Never
#undef Bool
#undef Status
#undef Success
#undef True
#undef False
#undef CurrentTime
#undef Unsorted
// X11's function-like DefaultDepth(display, screen) would rewrite the depth
// passes' member of that name.
#undef DefaultDepth
