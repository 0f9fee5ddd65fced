#pragma once
// Everything a test, benchmark or fuzz target shares, in one include (link qo_test_support):
//   config_home.h        a private settings folder for a test, files read back
//   fake_hid.h           the in-process HID platform
//   fake_hid_emulator.h  an emulated board plugged into it
//   fake_transport.h     a TCP transport that plays chunks and records sends, a link recorder
//   wait.h               WaitUntil: a condition with a deadline, where nothing signals it
// A test may also include just the one it needs, as "support/NAME.h".
#include "support/config_home.h"
#include "support/fake_hid.h"
#include "support/fake_hid_emulator.h"
#include "support/fake_transport.h"
#include "support/wait.h"
