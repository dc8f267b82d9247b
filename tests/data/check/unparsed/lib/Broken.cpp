// A unit the compiler refuses: what it declares could not be read, so the
// check fails rather than pass it over.
struct THolder;
TMissing* Find(THolder& holder);
