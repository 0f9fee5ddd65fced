#pragma once
// Everything a test, benchmark or fuzz target shares, in one include (link qo_test_support):
//   config_home.h        private configuration folders (the test's own, or for programs it
//                        starts), files read back
//   event_count.h        a count of events from other threads, with waits for more
//   fake_hid.h           the in-process HID platform
//   fake_hid_emulator.h  an emulated board plugged into it
//   fake_transport.h     a TCP transport that plays chunks, records sends and journals calls;
//                        a recorder of the link's notifications
//   log_reader.h         the program's log files split into level, function and message
//   wait.h               WaitUntil: a condition with a deadline, where nothing signals it
// and, on POSIX systems only:
//   child_process.h      a program started with its output read line by line
//   forked_child.h       a copy of the test that runs one function, with a byte channel
//   isolation.h          a runtime folder and a network namespace of the process's own
// A test may also include just the one it needs, as "support/NAME.h". Outside this include, for
// the few tests that want what they pull in: app_fakes.h (stand-ins around the main window),
// settings_file.h (the settings file read back), zip_reader.h (a zip archive read back).
#include "support/config_home.h"
#include "support/event_count.h"
#include "support/fake_hid.h"
#include "support/fake_hid_emulator.h"
#include "support/fake_transport.h"
#include "support/log_reader.h"
#include "support/wait.h"

#if !defined(_WIN32)
#include "support/child_process.h"
#include "support/forked_child.h"
#include "support/isolation.h"
#endif
