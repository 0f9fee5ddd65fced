// The Windows resources as the program uses them: every dialog, control, string, menu entry,
// icon size and the picture the code asks for is there; the version block and the manifest
// carry the build's version; the picture reaches the platform's image decoder through our stream.
#include <windows.h>
// The program's string table (res::LoadString) is meant, not the system's macro.
#undef LoadString

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/picture_stream.h"
#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "qo_version.h"
#include "ui/win32/win32_resources.h"

namespace qo::ui {
namespace {

HINSTANCE Module() {
  return ResourceModule();
}

// Gives an empty string when the window has no text or the call fails, because the buffer starts
// zeroed. A text over 511 characters is cut, so a longer caption could never compare equal.
std::string WindowText(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

TEST(Win32Resources, EveryStringOfTheProgramIsInTheStringTable) {
  const int ids[] = {res::kStrSocketsInitFailed, res::kStrNotConnected, res::kStrConnected,
                     res::kStrNoModules,         res::kStrLoading,      res::kStrConnecting};
  for (int id : ids) {
    char text[256] = {};
    // LoadStringA returns the number of characters copied, and 0 for an id the table lacks. The
    // assertion ends the test there, before an empty buffer is compared.
    ASSERT_GT(LoadStringA(Module(), static_cast<UINT>(id), text, sizeof(text)), 0) << id;
    EXPECT_STREQ(text, res::LoadString(id)) << id;
  }
}

// One dialog as the code expects it. The caption must match exactly, while the controls are only
// those looked up by id: a further control in the resource does not fail the test.
struct DialogCase {
  int id;
  const char* caption;
  std::vector<int> controls;
};

// A dialog procedure that leaves every message to the dialog manager. A named function, because a
// lambda does not convert to the stdcall procedure 32-bit Windows calls.
INT_PTR CALLBACK IgnoreEverything(HWND, UINT, WPARAM, LPARAM) {
  return FALSE;
}

// The dialogs are created modeless, so no modal loop has to be run or ended. Each one is destroyed
// before the next is made, and one that cannot be created ends the test.
TEST(Win32Resources, EveryDialogHasItsCaptionAndTheControlsTheCodeAddresses) {
  const DialogCase cases[] = {
      {102, "Quenmar Orvik 10 Module", {1088, res::kCmdLogFolder, IDOK}},
      {104, kAboutCaption, {1088, kIdcAboutVersion, kIdcAboutLegal, IDOK}},
      {105, "Configuration...", {6001, 6002, 6003, 1000, IDOK, IDCANCEL, 6004, 6005, 6006}},
      {106, "Radio Position Selection", {IDOK, IDCANCEL, 1002, 1003, 1004, 1005, 1008, 1009}},
  };
  for (const DialogCase& c : cases) {
    HWND dialog =
        CreateDialogParamA(Module(), MAKEINTRESOURCEA(c.id), nullptr, IgnoreEverything, 0);
    ASSERT_NE(dialog, nullptr) << "dialog " << c.id << " error " << GetLastError();
    EXPECT_EQ(WindowText(dialog), c.caption) << c.id;
    for (int control : c.controls)
      EXPECT_NE(GetDlgItem(dialog, control), nullptr)
          << "dialog " << c.id << " control " << control;
    DestroyWindow(dialog);
  }
}

TEST(Win32Resources, ConfigurationFieldsTakeDigitsOnlyWhereTheyShould) {
  HWND dialog = CreateDialogParamA(Module(), MAKEINTRESOURCEA(105), nullptr, IgnoreEverything, 0);
  ASSERT_NE(dialog, nullptr);
  const struct {
    int control;
    bool digitsOnly;
  } fields[] = {{6001, false}, {6002, true}, {6003, true}};
  for (const auto& field : fields) {
    const LONG_PTR style = GetWindowLongPtrA(GetDlgItem(dialog, field.control), GWL_STYLE);
    EXPECT_EQ((style & ES_NUMBER) != 0, field.digitsOnly) << field.control;
  }
  const LONG_PTR box = GetWindowLongPtrA(GetDlgItem(dialog, 1000), GWL_STYLE);
  // Button kinds are numbers in the low bits of the style, not separate flags, so the bits are
  // masked out and compared whole. BS_AUTOCHECKBOX is 3 and BS_CHECKBOX is 2: a plain bit test
  // would take one for the other.
  EXPECT_EQ(box & BS_TYPEMASK, BS_AUTOCHECKBOX);
  DestroyWindow(dialog);
}

// Compares the resource with CSystemTray::Menu() position by position, so an entry added, removed
// or moved in one must be changed in the other too.
TEST(Win32Resources, TrayMenuResourceHasTheEntriesTheTrayShows) {
  HMENU menu = LoadMenuA(Module(), MAKEINTRESOURCEA(CSystemTray::kIconId));
  ASSERT_NE(menu, nullptr);
  // The top level of a menu resource is a bar; the entries are in its first popup.
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  const std::vector<TrayMenuItem> expected = CSystemTray::Menu();
  // Equal counts keep every position below valid in the resource. GetMenuState answers -1 for a
  // position that does not exist, and with all bits set that would pass for a separator.
  ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int position = static_cast<int>(i);
    // Command 0 stands for a separator in the expected list; it has neither id nor text to
    // compare.
    if (expected[i].command == 0) {
      EXPECT_EQ(GetMenuState(popup, static_cast<UINT>(position), MF_BYPOSITION) & MF_SEPARATOR,
                static_cast<UINT>(MF_SEPARATOR))
          << position;
      continue;
    }
    EXPECT_EQ(GetMenuItemID(popup, position), static_cast<UINT>(expected[i].command)) << position;
    char text[128] = {};
    GetMenuStringA(popup, static_cast<UINT>(position), text, sizeof(text), MF_BYPOSITION);
    EXPECT_EQ(text, expected[i].text) << position;
  }
  // A loaded menu that belongs to no window must be destroyed by its user; the popup goes with it.
  DestroyMenu(menu);
}

TEST(Win32Resources, EveryIconComesInSixteenThirtyTwoAndFortyEightPixels) {
  const int icons[] = {res::kIconMain, res::kIconStart, 144, 145, 146, 147};
  const int sizes[] = {16, 32, 48};
  for (int id : icons) {
    for (int size : sizes) {
      // The tray tests expect repeated calls to give the same handle, so the icon is not this
      // loop's to destroy.
      HICON icon = LoadIconImage(id, size);
      ASSERT_NE(icon, nullptr) << id << " at " << size;
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP bitmap{};
      // A black-and-white icon has no colour bitmap, only a mask that holds both halves one above
      // the other. The mask is then twice as high but just as wide, which is why the width is what
      // gets compared.
      GetObjectA(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size) << id;
      // GetIconInfo makes new bitmaps for the caller, who must delete them; otherwise each of the
      // 18 rounds would leak up to two.
      if (info.hbmColor != nullptr)
        DeleteObject(info.hbmColor);
      if (info.hbmMask != nullptr)
        DeleteObject(info.hbmMask);
    }
  }
}

TEST(Win32Resources, ThePictureDecodesThroughTheStreamAtItsSize) {
  Picture picture;
  ASSERT_TRUE(picture.LoadEmbedded());
  EXPECT_EQ(picture.Width(), 516);
  EXPECT_EQ(picture.Height(), 387);
}

TEST(Win32Resources, VersionBlockCarriesTheBuildsVersion) {
  char path[MAX_PATH] = {};
  // A null module means the running executable, so the version block is read from the test
  // program's own file.
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The backslash asks for the root block. The pointer returned points into `block`, so it is
  // valid only as long as that vector is, and is not freed.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first, hence minor before major: version 3.7 would be MAKELONG(7,
  // 3), which is 0x00030007.
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>(MAKELONG(QO_VERSION_MINOR, QO_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS,
            static_cast<DWORD>(MAKELONG(QO_VERSION_TWEAK, QO_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  // The texts the about box and the log header show, read as the about box reads them, agree
  // with the build's own table.
  const char* keys[] = {"CompanyName",    "FileDescription", "FileVersion",
                        "LegalCopyright", "ProductName",     "ProductVersion"};
  for (const char* key : keys)
    EXPECT_EQ(GetVersionBlockString(key), GetVersionString(key)) << key;
  // Agreement between the two sources is not enough, since both could be wrong alike; this ties
  // the text to the build's macro.
  EXPECT_EQ(GetVersionBlockString("FileVersion"), QO_FILE_VERSION_BLOCK);
  EXPECT_EQ(FormatVersionLine(GetVersionBlockString("FileVersion")),
            std::string("Version ") + QO_VERSION_TEXT);
  // A key that the block lacks gives this text, not an empty string.
  EXPECT_EQ(GetVersionBlockString("NoSuchKey"), "N/A");
}

TEST(Win32Resources, ManifestAsksForThemedControlsDpiAwarenessAndNoElevation) {
  // Resource type 24 is RT_MANIFEST, and id 1 is where Windows looks for a program's manifest.
  HRSRC found = FindResourceA(Module(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(Module(), found)));
  // Resource bytes carry no terminating zero, so the length has to come from SizeofResource.
  const std::string manifest(bytes, SizeofResource(Module(), found));
  // These are plain substring searches: the order of attributes and the single space between them
  // must stay as written here.
  const char* needed[] = {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                          "level=\"asInvoker\"", "PerMonitorV2", "true/pm"};
  for (const char* text : needed)
    EXPECT_NE(manifest.find(text), std::string::npos) << text;
  // The closing quote is part of the search, so a longer version that merely starts with the same
  // text does not match.
  EXPECT_NE(manifest.find(std::string("version=\"") + QO_VERSION_TEXT + "\""), std::string::npos);
}

// The platform stream over the picture stream: every result is the wrapped stream's.
TEST(Win32PictureStream, PlatformStreamForwardsReadSeekStatAndInterfaces) {
  // Ten bytes are given and the other thirty are zero; the positions below follow from the length
  // of 40.
  static const std::uint8_t kData[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto* core = new CResourceGraphicStream(kData, sizeof(kData));
  void* first = nullptr;
  ASSERT_EQ(core->QueryInterface(kIidStream, &first), stream_result::kOk);
  IStream* stream = WrapAsIStream(core);

  char buffer[100];
  ULONG got = 0;
  LARGE_INTEGER move{};
  // Ten back from the end of 40 bytes is position 30.
  move.QuadPart = -10;
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 30u);
  // Only 10 of the 100 bytes asked for are left. A short read is S_FALSE, which still counts as
  // success in COM, so the exact code is compared and not just SUCCEEDED.
  EXPECT_EQ(stream->Read(buffer, 100, &got), S_FALSE);
  EXPECT_EQ(got, 10u);
  // One past the end, position 41, is refused.
  move.QuadPart = 1;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), STG_E_INVALIDFUNCTION);
  move.QuadPart = 0;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(stream->Read(buffer, 4, &got), S_OK);
  EXPECT_EQ(std::memcmp(buffer, kData, 4), 0);

  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.cbSize.QuadPart, sizeof(kData));
  // STATFLAG_DEFAULT asks for the name as well. It is empty but still allocated, and the caller
  // frees it with CoTaskMemFree.
  ASSERT_NE(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.pwcsName[0], 0);
  CoTaskMemFree(stat.pwcsName);
  // `stat` still holds the freed pointer here, so the null below shows that Stat itself clears the
  // field when no name is wanted.
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);

  void* other = nullptr;
  // ISequentialStream is the base of IStream, yet it is refused. A refusal adds no reference,
  // which the counts below rely on.
  EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Success adds a second reference, so the two releases below return 1 and then 0.
  EXPECT_EQ(stream->QueryInterface(IID_IUnknown, &other), S_OK);
  EXPECT_EQ(other, static_cast<void*>(stream));
  EXPECT_EQ(stream->Release(), 1u);  // the IUnknown reference
  // This has to come before the last release, after which `stream` must not be used.
  EXPECT_EQ(stream->Write(buffer, 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(stream->Release(), 0u);  // the creator's: stream and wrapper are gone
}

}  // namespace
}  // namespace qo::ui
