// Compiles every header of the library in every build, the Windows one among them, so a piece
// that does not build on one system is found here rather than in the first test that wants it.
#include "support/support.h"
#include "support/app_fakes.h"
#include "support/settings_file.h"
#include "support/zip_reader.h"
