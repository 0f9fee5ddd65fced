// Compiles the one include of the library in every build, the Windows one among them, so a piece
// that does not build on one system is found here rather than in the first test that wants it.
#include "support/support.h"
