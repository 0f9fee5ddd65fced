// The dialogs on Windows, run as the program runs them (the platform's modal loop) and worked
// as a user would: the configuration dialog fills from QUENMAR.INI and writes back what was typed,
// Cancel writes nothing; the about box shows the version block's texts and its picture; the
// radio position question forwards the choices and ends with the right answer.
#include <windows.h>
// The program's string table (res::LoadString) is meant, not the system's macro.
#undef LoadString

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/resource_ids.h"
#include "modules/radio/radio_select_dlg.h"
#include "platform/win32/win32_tcp_transport.h"
#include "qo_version.h"
#include "support/config_home.h"
#include "tests/ui/win32/win32_test_support.h"
#include "ui/win32/win32_dialogs.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

std::string ItemText(HWND dialog, int id) {
  // As long as the control's text is: the radio question is longer than 255 characters.
  HWND item = GetDlgItem(dialog, id);
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(item)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A private roaming folder for the test's life, so QUENMAR.INI is the test's own.
class ScopedAppData {
 public:
  std::filesystem::path Ini() const {
    return std::filesystem::path(home_.Root()) / "Halvorn Limited" / "Quenmar Module" /
           "QUENMAR.INI";
  }
  void Write(const std::string& text) const {
    std::filesystem::create_directories(Ini().parent_path());
    std::ofstream(Ini(), std::ios::binary) << text;
  }
  // The file's lines without their line ends; empty when there is no file.
  std::vector<std::string> Lines() const { return qo::testing::ReadLines(Ini().string()); }
  std::string Bytes() const { return qo::testing::ReadWholeFile(Ini().string()); }

 private:
  qo::testing::TempConfigHome home_;
};

struct Shown {
  std::string server, port, reconnect;
  bool logging = false;
  bool notifications = true;
};

struct ConfigCase {
  const char* name;
  const char* fileBefore;  // nullptr: no file
  Shown shown;             // what the dialog shows at start
  Shown typed;             // what the user leaves in the fields
  bool save;
  std::vector<std::string> fileAfter;  // for Save
};

TEST(Win32ConfigDialog, FillsFromTheFileAndWritesBackWhatWasTypedOnSaveOnly) {
  const ConfigCase cases[] = {
      {"first start shows the defaults; Save creates the file in key order",
       nullptr,
       {"127.0.0.1", "10747", "10000", false, true},
       {"127.0.0.1", "10747", "10000", false, true},
       true,
       {"[Orvik Modules]", "Server=127.0.0.1", "Port=10747", "Reconnect=10000", "Logging=0",
        "Notifications=1"}},
      {"stored values are shown; what was typed is written; notifications turned off",
       "[Orvik Modules]\r\nServer=10.0.0.5\r\nPort=2000\r\nReconnect=500\r\nLogging=1\r\n",
       {"10.0.0.5", "2000", "500", true, true},
       {"sim.local", "2100", "1750", false, false},
       true,
       {"[Orvik Modules]", "Server=sim.local", "Port=2100", "Reconnect=1750", "Logging=0",
        "Notifications=0"}},
      {"logging stored as 2 shows unchecked; checking it writes 1",
       "[Orvik Modules]\r\nLogging=2\r\n",
       {"127.0.0.1", "10747", "10000", false, true},
       {"127.0.0.1", "10747", "10000", true, true},
       true,
       {"[Orvik Modules]", "Logging=1", "Server=127.0.0.1", "Port=10747", "Reconnect=10000",
        "Notifications=1"}},
      {"Cancel after editing writes nothing",
       "[Orvik Modules]\r\nServer=10.0.0.5\r\n",
       {"10.0.0.5", "10747", "10000", false, true},
       {"elsewhere", "1", "2", true, false},
       false,
       {}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAppData appData;
    if (c.fileBefore != nullptr)
      appData.Write(c.fileBefore);
    const std::string before = appData.Bytes();

    Win32ConfigDialog dialog;
    Shown seen;
    test::InsideModalLoop inside([&] {
      HWND window = dialog.Window();
      if (window == nullptr || !IsWindowVisible(window))
        return false;
      seen = {ItemText(window, 6001), ItemText(window, 6002), ItemText(window, 6003),
              IsDlgButtonChecked(window, 1000) == BST_CHECKED,
              IsDlgButtonChecked(window, 6006) == BST_CHECKED};
      SetDlgItemTextA(window, 6001, c.typed.server.c_str());
      SetDlgItemTextA(window, 6002, c.typed.port.c_str());
      SetDlgItemTextA(window, 6003, c.typed.reconnect.c_str());
      if (seen.logging != c.typed.logging)
        test::Click(window, 1000);
      if (seen.notifications != c.typed.notifications)
        test::Click(window, 6006);
      test::Click(window, c.save ? IDOK : IDCANCEL);
      return true;
    });
    const int result = dialog.RunModal();

    EXPECT_EQ(seen.server, c.shown.server);
    EXPECT_EQ(seen.port, c.shown.port);
    EXPECT_EQ(seen.reconnect, c.shown.reconnect);
    EXPECT_EQ(seen.logging, c.shown.logging);
    EXPECT_EQ(seen.notifications, c.shown.notifications);
    EXPECT_EQ(result, c.save ? res::kIdOk : res::kIdCancel);
    if (c.save)
      EXPECT_EQ(appData.Lines(), c.fileAfter);
    else
      EXPECT_EQ(appData.Bytes(), before);
  }
}

TEST(Win32ConfigDialog, SaveRefusesAValueThatCanNeverWorkSaysWhyAndStaysOpen) {
  const std::pair<const char*, const char*> ports[] = {
      {"99999", "Server Port: \"99999\" is not a port number from 1 to 65535"},
      {"", "Server Port: \"\" is not a port number from 1 to 65535"},
  };
  for (const auto& [typed, said] : ports) {
    SCOPED_TRACE(typed);
    ScopedAppData appData;
    appData.Write("[Orvik Modules]\r\nPort=2000\r\n");
    const std::string before = appData.Bytes();
    Win32ConfigDialog dialog;
    std::string shown;
    bool stillOpen = false;
    test::InsideModalLoop inside([&] {
      HWND window = dialog.Window();
      if (window == nullptr || !IsWindowVisible(window))
        return false;
      SetDlgItemTextA(window, 6002, typed);
      test::Click(window, IDOK);
      stillOpen = IsWindowVisible(window) != FALSE;
      shown = ItemText(window, 6004);
      test::Click(window, IDCANCEL);
      return true;
    });
    EXPECT_EQ(dialog.RunModal(), res::kIdCancel);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(shown, said);
    EXPECT_EQ(appData.Bytes(), before);
  }
}

TEST(Win32ConfigDialog, TestConnectionSaysWhenNothingListensAndSavesNothing) {
  platform::WinsockSession winsock;
  ASSERT_EQ(winsock.Error(), 0);
  ScopedAppData appData;
  appData.Write("[Orvik Modules]\r\nPort=2000\r\n");
  const std::string before = appData.Bytes();
  // Port 1 on the loopback address: nothing of this machine listens there.
  Win32ConfigDialog dialog;
  std::string said;
  test::InsideModalLoop inside([&] {
    HWND window = dialog.Window();
    if (window == nullptr || !IsWindowVisible(window))
      return false;
    SetDlgItemTextA(window, 6002, "1");
    test::Click(window, 6005);
    test::PumpUntil([&] { return ItemText(window, 6004).rfind("Trying", 0) != 0; }, 10s);
    said = ItemText(window, 6004);
    test::Click(window, IDCANCEL);
    return true;
  });
  EXPECT_EQ(dialog.RunModal(), res::kIdCancel);
  EXPECT_NE(said.find("Cannot connect to 127.0.0.1:1"), std::string::npos) << said;
  EXPECT_EQ(appData.Bytes(), before);
}

TEST(Win32ConfigDialog, NumberFieldsRefuseLettersAsTheyAreTyped) {
  ScopedAppData appData;
  Win32ConfigDialog dialog;
  std::string port;
  test::InsideModalLoop inside([&] {
    HWND window = dialog.Window();
    if (window == nullptr)
      return false;
    HWND edit = GetDlgItem(window, 6002);
    SetWindowTextA(edit, "");
    for (char c : std::string("1a2-3"))
      SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
    port = ItemText(window, 6002);
    test::Click(window, IDCANCEL);
    return true;
  });
  dialog.RunModal();
  EXPECT_EQ(port, "123");
}

TEST(Win32AboutDialog, ShowsTheVersionBlockAndThePicture) {
  Win32AboutDialog dialog;
  std::string version;
  std::string legal;
  bool pictureVisible = false;
  test::InsideModalLoop inside([&] {
    HWND window = dialog.Window();
    if (window == nullptr)
      return false;
    version = ItemText(window, kIdcAboutVersion);
    legal = ItemText(window, kIdcAboutLegal);
    // Not hidden (the dialog itself may not be on screen yet).
    pictureVisible =
        (GetWindowLongPtrA(GetDlgItem(window, Win32AboutDialog::kIdcPicture), GWL_STYLE) &
         WS_VISIBLE) != 0;
    test::Click(window, IDOK);
    return true;
  });
  EXPECT_EQ(dialog.RunModal(), res::kIdOk);
  EXPECT_EQ(version, std::string("Version ") + QO_VERSION_TEXT);
  EXPECT_EQ(legal, QO_LEGAL_COPYRIGHT);
  EXPECT_TRUE(pictureVisible);
  EXPECT_TRUE(dialog.HasPicture());
}

// A work area lower than the box, as a 1024x600 or 1280x720 screen at 192 dpi is for it: the
// picture gets lower, the box with its frame fits, and what is below the picture is all inside.
TEST(Win32AboutDialog, FitsAWorkAreaLowerThanTheBox) {
  Win32AboutDialog dialog;
  RECT before{};
  RECT after{};
  RECT pictureBefore{};
  RECT pictureAfter{};
  RECT ok{};
  RECT legal{};
  RECT client{};
  RECT area{};
  test::InsideModalLoop inside([&] {
    HWND window = dialog.Window();
    if (window == nullptr)
      return false;
    GetWindowRect(window, &before);
    GetWindowRect(GetDlgItem(window, Win32AboutDialog::kIdcPicture), &pictureBefore);
    // Two thirds of the box's height, shifted, so the centring in the area is seen too.
    const int height = (before.bottom - before.top) * 2 / 3;
    area = RECT{40, 30, 40 + 1000, 30 + height};
    dialog.FitToWorkArea(area);
    GetWindowRect(window, &after);
    GetWindowRect(GetDlgItem(window, Win32AboutDialog::kIdcPicture), &pictureAfter);
    GetWindowRect(GetDlgItem(window, IDOK), &ok);
    GetWindowRect(GetDlgItem(window, kIdcAboutLegal), &legal);
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    test::Click(window, IDOK);
    return true;
  });
  EXPECT_EQ(dialog.RunModal(), res::kIdOk);
  const auto insideOf = [](const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  };
  EXPECT_TRUE(insideOf(after, area))
      << after.left << "," << after.top << " " << after.right << "," << after.bottom;
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  const int lost = (before.bottom - before.top) - (after.bottom - after.top);
  EXPECT_GT(lost, 0);
  EXPECT_EQ((pictureBefore.bottom - pictureBefore.top) - (pictureAfter.bottom - pictureAfter.top),
            lost);
  EXPECT_GT(pictureAfter.bottom - pictureAfter.top, 0);
  EXPECT_TRUE(insideOf(ok, client));
  EXPECT_TRUE(insideOf(legal, client));
  EXPECT_GE(legal.top, pictureAfter.bottom);
}

TEST(Win32SubDialog, EndDialogClosesAnOpenDialogWithTheGivenResult) {
  // What Exit does while a dialog is open.
  Win32AboutDialog dialog;
  test::InsideModalLoop inside([&] {
    if (dialog.Window() == nullptr)
      return false;
    dialog.EndDialog(res::kIdCancel);
    return true;
  });
  EXPECT_EQ(dialog.RunModal(), res::kIdCancel);
  EXPECT_EQ(dialog.Window(), nullptr);
}

// How the person closes the question.
enum class CloseBy { kSave, kEnter, kCancel, kEscape, kCloseBox };

void CloseQuestion(HWND window, CloseBy how) {
  // Keys go where the keyboard is, through the thread's own message loop, as typed keys do.
  const auto key = [window](WPARAM code) {
    HWND focus = GetFocus();
    if (focus == nullptr || (focus != window && !IsChild(window, focus)))
      focus = GetDlgItem(window, IDOK);
    PostMessageA(focus, WM_KEYDOWN, code, 1);
    PostMessageA(focus, WM_KEYUP, code, 0xC0000001);
  };
  switch (how) {
    case CloseBy::kSave:
      test::Click(window, IDOK);
      break;
    case CloseBy::kEnter:
      key(VK_RETURN);
      break;
    case CloseBy::kCancel:
      test::Click(window, IDCANCEL);
      break;
    case CloseBy::kEscape:
      key(VK_ESCAPE);
      break;
    case CloseBy::kCloseBox:
      PostMessageA(window, WM_CLOSE, 0, 0);
      break;
  }
}

struct RadioCase {
  const char* name;
  std::vector<int> clicks;
  CloseBy close;
  bool saved;
  int position;
};

TEST(Win32RadioPositionDialog, ForwardsTheChoicesAndReportsHowItWasClosed) {
  const RadioCase cases[] = {
      {"Right then Left, Save: left", {1004, 1002}, CloseBy::kSave, true, 1},
      {"Center, Enter", {1003}, CloseBy::kEnter, true, 2},
      {"Right, Save", {1004}, CloseBy::kSave, true, 3},
      {"Save without a choice", {}, CloseBy::kSave, true, -1},
      {"Cancel after a click", {1003}, CloseBy::kCancel, false, 2},
      {"Escape after a click", {1004}, CloseBy::kEscape, false, 3},
      {"close box", {1002}, CloseBy::kCloseBox, false, 1},
  };
  for (const RadioCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No board: the question works the same without one.
    CRadioSelectDlg selection(nullptr, 1, 6, 7, 6);
    selection.SetOccupant(1, "RADIO002");
    Win32RadioPositionDialog dialog;
    int answers = 0;
    bool saved = false;
    // Not modal: Show returns with the question open.
    dialog.Show(selection, [&](bool s) {
      ++answers;
      saved = s;
    });
    HWND window = dialog.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(
        GetWindowLongPtrA(GetDlgItem(window, 1005), GWL_STYLE) & (BS_LEFT | BS_RIGHT | BS_CENTER),
        static_cast<LONG_PTR>(BS_CENTER));
    EXPECT_EQ(ItemText(window, 1008), RadioPositionQuestion(""));
    EXPECT_EQ(ItemText(window, 1009), "Left - RADIO002 is there");
    for (int id : c.clicks)
      test::Click(window, id);
    CloseQuestion(window, c.close);
    ASSERT_TRUE(test::PumpUntil([&] { return answers > 0; }, 5s));
    test::PumpFor(50ms);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(selection.Position(), c.position);
    EXPECT_EQ(dialog.Window(), nullptr);
    EXPECT_FALSE(IsWindow(window));
  }
}

TEST(Win32RadioPositionDialog, TheNextQuestionCanBeShownFromTheAnswer) {
  // A second board waits while the first is asked about.
  CRadioSelectDlg first(nullptr, 1, 6, 7, 6);
  CRadioSelectDlg second(nullptr, 1, 6, 7, 6);
  Win32RadioPositionDialog dialog;
  std::vector<bool> answers;
  dialog.Show(first, [&](bool saved) {
    answers.push_back(saved);
    dialog.Show(second, [&](bool s) { answers.push_back(s); });
  });
  HWND firstWindow = dialog.Window();
  test::Click(firstWindow, 1003);
  test::Click(firstWindow, IDOK);
  ASSERT_TRUE(test::PumpUntil([&] { return !answers.empty(); }, 5s));
  HWND secondWindow = dialog.Window();
  ASSERT_NE(secondWindow, nullptr);
  EXPECT_NE(secondWindow, firstWindow);
  test::Click(secondWindow, 1004);
  test::Click(secondWindow, IDCANCEL);
  ASSERT_TRUE(test::PumpUntil([&] { return answers.size() == 2; }, 5s));
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(first.Position(), 2);
  EXPECT_EQ(second.Position(), 3);
  EXPECT_EQ(dialog.Window(), nullptr);
}

TEST(Win32RadioPositionDialog, TakenAwayByTheProgramItGivesNoAnswer) {
  CRadioSelectDlg selection(nullptr, 1, 6, 7, 6);
  Win32RadioPositionDialog dialog;
  int answers = 0;
  dialog.Show(selection, [&](bool) { ++answers; });
  HWND window = dialog.Window();
  ASSERT_NE(window, nullptr);
  // The loop keeps running while the question is open: the identification timer ticks.
  test::PumpFor(400ms);
  dialog.Close();
  test::PumpFor(50ms);
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(dialog.Window(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  // Closing again, or with none open, is nothing.
  dialog.Close();
}

}  // namespace
}  // namespace qo::ui
