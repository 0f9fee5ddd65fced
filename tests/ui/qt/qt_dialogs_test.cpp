// The Qt windows of the desktop face: the configuration dialog on the settings file, the about
// box with version, legal notice and picture, the radio position window, and the embedded art.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/about_box.h"
#include "app/config_dialog.h"
#include "app/resource_ids.h"
#include "qo_version.h"
#include "support/config_home.h"
#include "support/settings_file.h"
#include "ui/qt/qt_about_dialog.h"
#include "ui/qt/qt_config_dialog.h"
#include "ui/qt/qt_radio_position_dialog.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {
namespace {

using ::testing::ElementsAre;

// Runs `step` once the dialog's own loop is running.
void WhenOpen(std::function<void()> step) {
  // A zero timer fires on the first pass of an event loop, so the caller queues the step first and
  // then calls RunModal. The steps hold the test's locals by reference and have to close the
  // dialog themselves, since RunModal returns only after that.
  QTimer::singleShot(0, std::move(step));
}

// GoogleTest builds a new fixture for each test, and home_ exists before the test body starts, so
// a dialog made in the body already finds the private folder. Tests that loop share one folder
// across their rounds and therefore write the file anew in each.
class ConfigDialogTest : public ::testing::Test {
 protected:
  testing::TempConfigHome home_;
};

TEST_F(ConfigDialogTest, FillsItselfWithTheDefaultsWithoutAFile) {
  QtConfigDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Configuration...");
  EXPECT_EQ(dialog.Edit(kIdcServer)->text(), "127.0.0.1");
  EXPECT_EQ(dialog.Edit(kIdcPort)->text(), "10747");
  EXPECT_EQ(dialog.Edit(kIdcReconnect)->text(), "10000");
  EXPECT_FALSE(dialog.LoggingBox()->isChecked());
  EXPECT_TRUE(dialog.SaveButton()->isDefault());
  EXPECT_EQ(testing::ReadSettingsFile(), "");  // opening writes nothing
}

TEST_F(ConfigDialogTest, FillsItselfFromTheFileAndLoggingTwoShowsUnchecked) {
  for (const char* logging : {"1", "2"}) {
    SCOPED_TRACE(logging);
    // Written before the dialog is built, because the fields are checked straight after
    // construction, without running the dialog's loop.
    testing::WriteSettingsFile(std::string("[Orvik Modules]\nServer=simhost\nPort=4000\n") +
                               "Reconnect=1500\nLogging=" + logging + "\n");
    QtConfigDialog dialog;
    EXPECT_EQ(dialog.Edit(kIdcServer)->text(), "simhost");
    EXPECT_EQ(dialog.Edit(kIdcPort)->text(), "4000");
    EXPECT_EQ(dialog.Edit(kIdcReconnect)->text(), "1500");
    // "1" has to show checked and "2" unchecked, so a plain "not zero" reading of the value would
    // fail in the second round.
    EXPECT_EQ(dialog.LoggingBox()->isChecked(), std::string(logging) == "1");
  }
}

TEST_F(ConfigDialogTest, SaveWritesBackExactlyWhatWasTypedAndEndsWithOk) {
  QtConfigDialog dialog;
  WhenOpen([&] {
    QLineEdit* server = dialog.Edit(kIdcServer);
    server->selectAll();
    QTest::keyClicks(server, "sim.local");
    QLineEdit* port = dialog.Edit(kIdcPort);
    port->selectAll();
    QTest::keyClicks(port, "4100");
    QLineEdit* reconnect = dialog.Edit(kIdcReconnect);
    reconnect->selectAll();
    // Of the seven keys 2, 5, 0 and 0 remain, giving 2500. That is also above the 1000 minimum, so
    // Save accepts it.
    QTest::keyClicks(reconnect, "2x5-0 0");  // only the digits get in
    QTest::mouseClick(dialog.LoggingBox(), Qt::LeftButton);
    // Notifications start on (no key yet) and are turned off.
    EXPECT_TRUE(dialog.NotificationsBox()->isChecked());
    QTest::mouseClick(dialog.NotificationsBox(), Qt::LeftButton);
    QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
  });
  // Blocks until the queued step has clicked Save, so everything below sees the finished file.
  EXPECT_EQ(dialog.RunModal(), res::kIdOk);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_THAT(testing::SettingsLines(),
              ElementsAre("[Orvik Modules]", "Server=sim.local", "Port=4100", "Reconnect=2500",
                          "Logging=1", "Notifications=0"));
}

TEST_F(ConfigDialogTest, SaveRefusesAValueThatCanNeverWorkSaysWhyAndKeepsTheDialogOpen) {
  const std::string before = "[Orvik Modules]\r\nServer=sim\r\nPort=2000\r\n";
  // One refused entry: the field it goes into, the text put there and the full message expected,
  // which quotes the text as typed.
  struct Case {
    int controlId;
    const char* typed;
    const char* said;
  };
  // The values sit at or past the limits: 99999 above the port range, 0 just below it, no text at
  // all, a server of two blanks that counts as empty, and 999, one short of the smallest reconnect
  // time.
  const Case cases[] = {
      {kIdcPort, "99999", "Server Port: \"99999\" is not a port number from 1 to 65535"},
      {kIdcPort, "0", "Server Port: \"0\" is not a port number from 1 to 65535"},
      {kIdcPort, "", "Server Port: \"\" is not a port number from 1 to 65535"},
      {kIdcServer, "  ", "Server Address: \"  \" is empty"},
      {kIdcReconnect, "999", "Reconnect Time (ms): \"999\" is below 1000 (milliseconds)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Put back for each case, because the previous case ended with a successful Save that changed
    // the file.
    testing::WriteSettingsFile(before);
    QtConfigDialog dialog;
    // Filled in by the step while the dialog is open and checked after RunModal, when the dialog
    // is already hidden.
    bool stillOpen = false;
    std::string said;
    WhenOpen([&] {
      // setText places the text directly, without the filtering that typed keys meet, so the check
      // made by Save is what gets tested.
      dialog.Edit(c.controlId)->setText(QString::fromLatin1(c.typed));
      QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
      stillOpen = dialog.isVisible();
      // Text in a hidden label counts as nothing said, so the message must really be on view.
      said = dialog.ProblemText()->isVisible() ? dialog.ProblemText()->text().toStdString() : "";
      // Mended, Save goes through.
      dialog.Edit(c.controlId)->setText(c.controlId == kIdcServer ? "sim2" : "4000");
      // This second click is what ends the loop: 4000 is valid both as a port and as a reconnect
      // time, and "sim2" as a server.
      QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.RunModal(), res::kIdOk);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(said, c.said);
    // What was refused never reached the file; the mended value did.
    const char* key = c.controlId == kIdcServer ? "Server="
                      : c.controlId == kIdcPort ? "Port="
                                                : "Reconnect=";
    // Contains compares whole lines, so for the empty port it looks for a bare "Port=" and is not
    // misled by "Port=4000".
    EXPECT_THAT(testing::SettingsLines(),
                ::testing::Not(::testing::Contains(std::string(key) + c.typed)));
    EXPECT_THAT(
        testing::SettingsLines(),
        ::testing::Contains(std::string(key) + (c.controlId == kIdcServer ? "sim2" : "4000")));
  }
}

TEST_F(ConfigDialogTest, SaveKeepsWhatWasEditedInTheFileMeanwhileUnlessTheFieldWasChanged) {
  testing::WriteSettingsFile("[Orvik Modules]\r\nServer=sim\r\nPort=2000\r\nReconnect=5000\r\n");
  // Built between the two writes, so its fields start from "sim" and 2000 while the file later
  // says "by-hand" and 3000.
  QtConfigDialog dialog;
  WhenOpen([&] {
    // Edited by hand while the dialog is open: another server and port.
    testing::WriteSettingsFile(
        "[Orvik Modules]\r\nServer=by-hand\r\nPort=3000\r\nReconnect=5000\r\n");
    dialog.Edit(kIdcPort)->setText("4000");  // the person changes the port only
    QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
  });
  EXPECT_EQ(dialog.RunModal(), res::kIdOk);
  // The server field still holds what it opened with, so the file's "by-hand" stays; the port
  // field was changed, so 4000 wins over 3000. Logging and Notifications were in neither text and
  // are added with their defaults, 0 and 1.
  EXPECT_THAT(testing::SettingsLines(),
              ElementsAre("[Orvik Modules]", "Server=by-hand", "Port=4000", "Reconnect=5000",
                          "Logging=0", "Notifications=1"));
}

TEST_F(ConfigDialogTest, SaveThatCannotWriteTheFileSaysWhereAndWhyAndKeepsTheDialogOpen) {
  // A folder where the file should be: it can be neither read nor replaced, not even by root.
  std::filesystem::create_directories(testing::SettingsPath());
  QtConfigDialog dialog;
  bool stillOpen = false;
  std::string said;
  WhenOpen([&] {
    // A valid port, so the refusal comes from writing the file and not from checking the value.
    dialog.Edit(kIdcPort)->setText("4000");
    QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
    stillOpen = dialog.isVisible();
    said = dialog.ProblemText()->text().toStdString();
    // Save cannot succeed here, so Cancel is the way out of the loop and RunModal gives kIdCancel.
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
  });
  EXPECT_EQ(dialog.RunModal(), res::kIdCancel);
  EXPECT_TRUE(stillOpen);
  // The message has to carry both the path and the system's reason, here the error text for
  // opening a directory as a file.
  EXPECT_THAT(said, ::testing::HasSubstr(testing::SettingsPath()));
  EXPECT_THAT(said, ::testing::HasSubstr("Is a directory"));
}

TEST_F(ConfigDialogTest, TestConnectionTriesTheTypedAddressOnceAndSavesNothing) {
  // A port that listens, and one that was free a moment ago and is closed now.
  auto listener = [](bool keep, int* fd) {
    *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the chosen
    // number back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Each call needs the one before it, and the chain stops at the first failure. The 0 returned
    // then cannot be a bound port, so the ASSERT_NE checks below can recognise it.
    if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(*fd, 4) != 0 ||
        ::getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return 0;
    // Without keep the socket is closed but its number is still returned, which gives the test a
    // port where a connection is refused.
    if (!keep) {
      ::close(*fd);
      *fd = -1;
    }
    return static_cast<int>(ntohs(address.sin_port));
  };
  int listening = -1;
  int closed = -1;
  // The listening socket is opened first and stays open, so the second bind cannot be given the
  // same port.
  const int listeningPort = listener(true, &listening);
  const int closedPort = listener(false, &closed);
  ASSERT_NE(listeningPort, 0);
  ASSERT_NE(closedPort, 0);
  const std::string before = "[Orvik Modules]\r\nPort=2000\r\n";
  // The outcome is a part of the message, not all of it, because the port number differs from run
  // to run.
  struct Case {
    int port;
    const char* outcome;
  };
  const Case cases[] = {{listeningPort, "Connected to 127.0.0.1:"},
                        {closedPort, "Nothing listens there"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    testing::WriteSettingsFile(before);
    QtConfigDialog dialog;
    std::string said;
    WhenOpen([&] {
      dialog.Edit(kIdcPort)->setText(QString::number(c.port));
      QTest::mouseClick(dialog.TestButton(), Qt::LeftButton);
      // The attempt runs on the dialog's loop; the window answers meanwhile.
      QTRY_VERIFY_WITH_TIMEOUT(!dialog.ProblemText()->text().startsWith("Trying"), 5000);
      // Copied before Cancel, once the text no longer starts with "Trying" and so tells the
      // outcome.
      said = dialog.ProblemText()->text().toStdString();
      QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.RunModal(), res::kIdCancel);
    EXPECT_THAT(said, ::testing::HasSubstr(c.outcome));
    // The typed port differs from the stored 2000, so a test attempt that saved anything would
    // show up here.
    EXPECT_EQ(testing::ReadSettingsFile(), before);
  }
  ::close(listening);
}

TEST_F(ConfigDialogTest, EnterSavesLikeTheSaveButton) {
  QtConfigDialog dialog;
  // The key goes to a text field, not to the button; Enter reaches Save because it is the dialog's
  // default button.
  WhenOpen([&] { QTest::keyClick(dialog.Edit(kIdcServer), Qt::Key_Return); });
  EXPECT_EQ(dialog.RunModal(), res::kIdOk);
  // Nothing was edited and no file existed, yet Save writes all five keys with their defaults.
  EXPECT_THAT(testing::SettingsLines(),
              ElementsAre("[Orvik Modules]", "Server=127.0.0.1", "Port=10747", "Reconnect=10000",
                          "Logging=0", "Notifications=1"));
}

TEST_F(ConfigDialogTest, CancelEscapeAndTheCloseBoxWriteNothing) {
  const std::string before = "[Orvik Modules]\r\nServer=keep\r\nPort=1\r\n";
  // Each entry takes the dialog as an argument, because a new dialog is built in every round of
  // the loop.
  const std::pair<const char*, std::function<void(QtConfigDialog&)>> ways[] = {
      {"Cancel", [](QtConfigDialog& d) { QTest::mouseClick(d.CancelButton(), Qt::LeftButton); }},
      {"Escape", [](QtConfigDialog& d) { QTest::keyClick(d.Edit(kIdcPort), Qt::Key_Escape); }},
      {"close box", [](QtConfigDialog& d) { d.close(); }},
  };
  for (const auto& [what, close] : ways) {
    SCOPED_TRACE(what);
    testing::WriteSettingsFile(before);
    QtConfigDialog dialog;
    WhenOpen([&dialog, &close] {
      // Both a text field and a box are changed first, so there is something to lose when the
      // dialog is closed.
      QTest::keyClicks(dialog.Edit(kIdcPort), "99");
      QTest::mouseClick(dialog.LoggingBox(), Qt::LeftButton);
      close(dialog);
    });
    EXPECT_EQ(dialog.RunModal(), res::kIdCancel);
    // Compares the whole text, line ends included. A Save with unchanged values would be noticed
    // too, since it would add the missing keys.
    EXPECT_EQ(testing::ReadSettingsFile(), before);
  }
}

TEST(AboutDialogTest, ShowsTheVersionTheLegalNoticeAndThePicture) {
  QtAboutDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "About...");
  EXPECT_EQ(dialog.Text(kIdcAboutVersion)->text(), "Version " QO_VERSION_TEXT);
  // The line above follows the macro; this one pins the number itself and has to be edited when
  // the version changes.
  EXPECT_EQ(dialog.Text(kIdcAboutVersion)->text(), "Version 1.0.0.0");
  EXPECT_EQ(dialog.Text(kIdcAboutLegal)->text().toStdString(), GetVersionString("LegalCopyright"));
  // "N/A" is what GetVersionString gives for an unknown key. The comparison above would hold with
  // "N/A" on both sides, so this line rules that out.
  EXPECT_NE(dialog.Text(kIdcAboutLegal)->text(), "N/A");
  ASSERT_NE(dialog.Picture(), nullptr);
  EXPECT_EQ(dialog.Picture()->pixmap().size(), QSize(516, 387));
  EXPECT_TRUE(dialog.OkButton()->isDefault());

  // The same dialog is run twice. The timer fires once, so each run needs its own step queued
  // before it.
  WhenOpen([&] { QTest::mouseClick(dialog.OkButton(), Qt::LeftButton); });
  EXPECT_EQ(dialog.RunModal(), res::kIdOk);
  WhenOpen([&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
  EXPECT_EQ(dialog.RunModal(), res::kIdCancel);
}

// The box with its frame stays on the screen it opens on. ctest runs this case on the offscreen
// screen at its own size and again on 1024x600 and 1280x720 screens drawn at twice the size,
// where the picture at its own size would push the box past the screen's edge.
TEST(AboutDialogTest, FrameFitsTheAvailableScreen) {
  const QSize full(516, 387);
  QtAboutDialog dialog;
  ASSERT_NE(dialog.screen(), nullptr);
  const QRect available = dialog.screen()->availableGeometry();
  SCOPED_TRACE(QStringLiteral("screen %1x%2 at scale %3")
                   .arg(available.width())
                   .arg(available.height())
                   .arg(dialog.screen()->devicePixelRatio())
                   .toStdString());
  dialog.show();
  // The frame's size and place are known only after the window system has put the window up, so
  // measuring waits for that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QRect frame = dialog.frameGeometry();
  EXPECT_TRUE(available.contains(frame))
      << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_GT(frame.height(), dialog.geometry().height());  // the frame is counted

  ASSERT_NE(dialog.Picture(), nullptr);
  // Converted to the units of the screen geometry: a pixmap of 800x600 pixels at scale 2 counts as
  // 400x300 here.
  const QSize shown = dialog.Picture()->pixmap().deviceIndependentSize().toSize();
  // The frame the box would have with the picture unreduced. With a shown picture of 400x300 and a
  // frame of 450x500, the missing 116x87 is added back, giving 566x587.
  const QSize fullFrame = frame.size() + (full - shown);
  // The expected branch follows from the measured sizes, so the same case holds on any screen: a
  // picture that fits must not be reduced, and one that does not fit must be.
  if (fullFrame.width() <= available.width() && fullFrame.height() <= available.height()) {
    EXPECT_EQ(shown, full);
  } else {
    // The proportions below are compared by cross products, which avoids division: 400x300 gives
    // 400*387 = 300*516 = 154800. One pixel more or less in height shifts a product by 516, which
    // is the tolerance.
    EXPECT_LT(shown.height(), full.height());
    EXPECT_GT(shown.height(), 0);
    // Smaller, not squeezed: the proportions stay within a pixel's rounding.
    EXPECT_NEAR(shown.width() * full.height(), shown.height() * full.width(), full.width());
    // Drawn at the screen's pixel density, not enlarged from a smaller picture.
    EXPECT_EQ(dialog.Picture()->pixmap().devicePixelRatio(), dialog.devicePixelRatioF());
  }
  // The rest of the box is all there at its own size.
  EXPECT_TRUE(dialog.OkButton()->isVisible());
  // At least its preferred height, so room was taken from the picture and not from the button.
  EXPECT_GE(dialog.OkButton()->height(), dialog.OkButton()->sizeHint().height());
  dialog.done(res::kIdOk);
}

TEST(VersionTextTest, VersionLineAndUnknownKeys) {
  // Commas become dots and blanks go, with any number of parts: " 1 , 2 " gives 1.2. A text
  // without commas such as "N/A" passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"1, 0, 0, 0", "Version 1.0.0.0"},
      {"2,3,4,5", "Version 2.3.4.5"},
      {" 1 , 2 ", "Version 1.2"},
      {"N/A", "Version N/A"},
  };
  for (const auto& [block, line] : cases)
    EXPECT_EQ(FormatVersionLine(block), line) << block;
  EXPECT_EQ(GetVersionString("FileVersion"), QO_FILE_VERSION_BLOCK);
  EXPECT_EQ(GetVersionString("NoSuchKey"), "N/A");
}

TEST(EmbeddedArtTest, IconsComeInTheirSizesAndThePictureDecodesThroughTheStream) {
  // ElementsAre checks order as well as content, so the sizes must come smallest first. Asking for
  // 16 must leave the other two out.
  for (int id : {130, 132, 144, 145, 146, 147}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(LoadIconResource(id).availableSizes(),
                ElementsAre(QSize(16, 16), QSize(32, 32), QSize(48, 48)));
    EXPECT_THAT(LoadIconResource(id, 16).availableSizes(), ElementsAre(QSize(16, 16)));
  }
  // An unknown id gives a null icon, which callers can test with isNull.
  EXPECT_TRUE(LoadIconResource(999).isNull());

  QImage picture;
  // The loader takes its bytes through an IResourceSource, which lets the next test hand it a
  // source that finds nothing.
  ASSERT_TRUE(LoadEmbeddedPicture(QtResourceSource(), &picture));
  EXPECT_EQ(picture.size(), QSize(516, 387));
}

TEST(EmbeddedArtTest, MissingPictureLeavesTheImageAlone) {
  // A source whose Find fails in full: null data, size zero, an error number and false.
  struct MissingSource final : IResourceSource {
    bool Find(const char*, int, const std::uint8_t** data, std::uint64_t* size,
              std::int32_t* lastError) const override {
      *data = nullptr;
      *size = 0;
      *lastError = 1814;
      return false;
    }
  };
  // A valid image of another size than the picture's 516x387, so both overwriting and clearing it
  // would change the size checked below.
  QImage image(3, 3, QImage::Format_RGB32);
  EXPECT_FALSE(LoadEmbeddedPicture(MissingSource(), &image));
  EXPECT_EQ(image.size(), QSize(3, 3));

  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::int32_t error = 0;
  EXPECT_FALSE(QtResourceSource().Find("PNG", 149, &data, &size, &error));
  EXPECT_EQ(error, 1813);
  EXPECT_FALSE(QtResourceSource().Find("JPG", 150, &data, &size, &error));
  EXPECT_EQ(error, 1814);
}

TEST(RadioPositionWindowTest, LooksAsTheQuestionNeeds) {
  CRadioSelectDlg selection(nullptr, 1, 6, 7, 6);
  QtRadioSelectWindow window(selection);
  EXPECT_EQ(window.windowTitle(), "Radio Position Selection");
  EXPECT_EQ(window.Group()->title(), "Radio Position");
  EXPECT_EQ(window.Group()->alignment(), Qt::AlignHCenter);
  EXPECT_EQ(window.SaveButton()->text(), "&Save");
  EXPECT_EQ(window.CancelButton()->text(), "&Cancel");
  EXPECT_TRUE(window.SaveButton()->isDefault());
  // With nothing chosen beforehand, Save without a click can be told apart from a real choice; the
  // table further down expects position -1 for it.
  for (int id : {kIdcRadioLeft, kIdcRadioCenter, kIdcRadioRight}) {
    ASSERT_NE(window.Choice(id), nullptr);
    EXPECT_FALSE(window.Choice(id)->isChecked());
  }
}

TEST(RadioPositionWindowTest, EachChoiceNamesTheRadioBoardAlreadyThere) {
  CRadioSelectDlg selection(nullptr, 1, 6, 7, 6);
  selection.SetOccupant(2, "RADIO002");
  QtRadioSelectWindow window(selection);
  // The label is found by its object name, "occupant" followed by the position number, so renaming
  // it in the window breaks this lookup.
  const auto* there = window.findChild<QLabel*>(QStringLiteral("occupant2"));
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(there->text(), "RADIO002 is there");
  // A position without an occupant has no label at all, not an empty one.
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("occupant1")), nullptr);
  // The occupant is joined to the choice's accessible name, so a screen reader gives both
  // together; a free position keeps its bare name.
  EXPECT_EQ(window.Choice(kIdcRadioCenter)->accessibleName(), "Center - RADIO002 is there");
  EXPECT_EQ(window.Choice(kIdcRadioLeft)->accessibleName(), "Left");
}

TEST(RadioPositionWindowTest, ChoicesAndHowTheWindowIsClosedGiveTheResult) {
  using Close = std::function<void(QtRadioSelectWindow&)>;
  const Close save = [](QtRadioSelectWindow& w) {
    QTest::mouseClick(w.SaveButton(), Qt::LeftButton);
  };
  const Close enter = [](QtRadioSelectWindow& w) { QTest::keyClick(&w, Qt::Key_Return); };
  const Close cancel = [](QtRadioSelectWindow& w) {
    QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
  };
  const Close escape = [](QtRadioSelectWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); };
  const Close closeBox = [](QtRadioSelectWindow& w) { w.close(); };
  // One way through the question: the choices clicked in order, how the window is closed, the
  // answer expected and the position the selection holds afterwards.
  struct Case {
    const char* what;
    std::vector<int> clicks;
    Close close;
    bool expectSaved;
    int expectPosition;
  };
  // The last click decides: right then left gives 1. With no click the position stays -1 even when
  // saved, and a cancelled question still holds the clicked position, with false as its answer.
  const Case cases[] = {
      {"right then left, saved", {kIdcRadioRight, kIdcRadioLeft}, save, true, 1},
      {"centre, saved", {kIdcRadioCenter}, save, true, 2},
      {"right, Enter", {kIdcRadioRight}, enter, true, 3},
      {"no click, saved", {}, save, true, -1},
      {"left, cancelled", {kIdcRadioLeft}, cancel, false, 1},
      {"centre, Escape", {kIdcRadioCenter}, escape, false, 2},
      {"right, close box", {kIdcRadioRight}, closeBox, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the dialog, so it is destroyed after it; the open window passes its clicks
    // on to this object.
    CRadioSelectDlg selection(nullptr, 1, 6, 7, 6);
    selection.OnInitDialog();
    QtRadioPositionDialog dialog;
    EXPECT_TRUE(dialog.IsInteractive());
    int answers = 0;
    bool saved = false;
    // Show returns at once; the answer comes when the window is closed.
    dialog.Show(selection, [&](bool s) {
      // Counted, not just flagged, so a second answer for the same closing would be caught.
      ++answers;
      saved = s;
    });
    QtRadioSelectWindow* window = dialog.OpenWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->focusWidget(), window->SaveButton());  // as Windows starts it
    EXPECT_EQ(answers, 0);
    for (int id : c.clicks)
      QTest::mouseClick(window->Choice(id), Qt::LeftButton);
    c.close(*window);
    // No events are processed in between, so the answer must arrive before the closing call
    // returns.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(saved, c.expectSaved);
    EXPECT_EQ(dialog.OpenWindow(), nullptr);
    // The position is read after this call, so it also has to survive OnDestroy.
    selection.OnDestroy();
    // The selection keeps the last click; the module reads it only after a Save.
    EXPECT_EQ(selection.Position(), c.expectPosition);
  }
}

TEST(RadioPositionWindowTest, TakenAwayByTheProgramItGivesNoAnswer) {
  CRadioSelectDlg selection(nullptr, 1, 6, 7, 6);
  QtRadioPositionDialog dialog;
  int answers = 0;
  dialog.Show(selection, [&](bool) { ++answers; });
  // A QPointer turns null when its object is destroyed, which lets the check after Close prove
  // that the window is gone by then and not merely hidden.
  QPointer<QtRadioSelectWindow> window = dialog.OpenWindow();
  ASSERT_FALSE(window.isNull());
  dialog.Close();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(dialog.OpenWindow(), nullptr);
  // The next question gets a window of its own.
  dialog.Show(selection, [&](bool) { ++answers; });
  ASSERT_NE(dialog.OpenWindow(), nullptr);
  QTest::keyClick(dialog.OpenWindow(), Qt::Key_Escape);
  // Gives anything still queued a chance to run, so a late answer from the first window would be
  // counted.
  QCoreApplication::processEvents();
  // The one answer belongs to the second question, closed with Escape; the first, taken away by
  // Close, added none.
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace qo::ui
