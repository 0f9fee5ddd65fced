// The dialog bindings over the settings file: controls filled from the file, written back
// exactly as they hold their contents, in binding order.
#include "settings/profile_bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/config_home.h"
#include "support/settings_file.h"

namespace qo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds control contents in memory, keyed by control id. A control that was never set reads as
// empty text or an unchecked box.
class FakeControls final : public IDialogControls {
 public:
  std::string GetItemText(int id) const override {
    // Looks up with find, as operator[] would add an entry and cannot be used in a const method.
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetItemText(int id, const std::string& text) override { texts[id] = text; }
  bool IsChecked(int id) const override {
    auto it = checks.find(id);
    return it != checks.end() && it->second;
  }
  void SetChecked(int id, bool checked) override { checks[id] = checked; }

  // Open to the tests, which change the maps directly to play the user's typing and clicking.
  std::map<int, std::string> texts;
  std::map<int, bool> checks;
};

class ProfileBindingsTest : public ::testing::Test {
 protected:
  // The configuration dialog's four bindings, in its order.
  void BindLikeTheConfigurationDialog(ProfileBindings& b) {
    // The order of these calls is the order of the lines in a newly saved section, so changing it
    // breaks the save tests.
    b.BindEdit("Server", "127.0.0.1", 6001);
    b.BindEdit("Port", "10747", 6002);
    b.BindEdit("Reconnect", "10000", 6003);
    b.BindCheckBox("Logging", 1000, false);
  }

  testing::TempConfigHome home_;
  FakeControls controls_;
};

TEST_F(ProfileBindingsTest, WithoutAFileTheControlsShowTheDefaults) {
  ProfileBindings bindings;
  BindLikeTheConfigurationDialog(bindings);
  bindings.BindCheckBox("Other", 1001, true);
  bindings.SetWindow(&controls_);
  bindings.LoadControls();
  EXPECT_EQ(controls_.texts[6001], "127.0.0.1");
  EXPECT_EQ(controls_.texts[6002], "10747");
  EXPECT_EQ(controls_.texts[6003], "10000");
  // at() throws if loading never touched the box; IsChecked would return false for that and hide
  // it.
  EXPECT_FALSE(controls_.checks.at(1000));
  EXPECT_TRUE(controls_.checks.at(1001));
}

// Loading first puts the defaults into the controls, and saving then writes those contents. The
// file therefore gets the four defaults, with the unchecked box as 0.
TEST_F(ProfileBindingsTest, SavingWithoutAFileCreatesTheSectionWithTheKeysInBindingOrder) {
  ProfileBindings bindings;
  BindLikeTheConfigurationDialog(bindings);
  bindings.SetWindow(&controls_);
  bindings.LoadControls();
  bindings.SaveControls();
  EXPECT_THAT(testing::SettingsLines(), ElementsAre("[Orvik Modules]", "Server=127.0.0.1",
                                                    "Port=10747", "Reconnect=10000", "Logging=0"));
}

TEST_F(ProfileBindingsTest, StoredValuesFillTheControlsAndOnlyExactlyOneChecksTheBox) {
  struct Case {
    const char* logging;
    bool checked;
  };
  // Values other than 1 leave the box clear, the nonzero 2 and -1 included. The controls are
  // shared by the cases, so after the first one has checked the box, the next must actively clear
  // it.
  const Case cases[] = {{"1", true}, {"2", false}, {"0", false}, {"abc", false}, {"-1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logging);
    testing::WriteSettingsFile(std::string("[Orvik Modules]\nServer=sim.example\nPort=4000\n") +
                               "Reconnect=1500\nLogging=" + c.logging + "\n");
    ProfileBindings bindings;
    BindLikeTheConfigurationDialog(bindings);
    bindings.SetWindow(&controls_);
    bindings.LoadControls();
    EXPECT_EQ(controls_.texts[6001], "sim.example");
    EXPECT_EQ(controls_.texts[6002], "4000");
    EXPECT_EQ(controls_.texts[6003], "1500");
    EXPECT_EQ(controls_.checks.at(1000), c.checked);
  }
}

TEST_F(ProfileBindingsTest, SavingWritesExactlyWhatTheControlsHoldEvenAnEmptyField) {
  testing::WriteSettingsFile("[Orvik Modules]\nServer=old\nPort=4000\nReconnect=1500\nLogging=1\n");
  ProfileBindings bindings;
  BindLikeTheConfigurationDialog(bindings);
  bindings.SetWindow(&controls_);
  bindings.LoadControls();
  controls_.texts[6001] = "10.1.2.3";
  controls_.texts[6002] = "";
  // An emptied field must be saved as "Port=", neither dropped nor replaced by the default or the
  // old 4000.
  controls_.texts[6003] = "250";
  controls_.checks[1000] = false;
  bindings.SaveControls();
  EXPECT_THAT(testing::SettingsLines(), ElementsAre("[Orvik Modules]", "Server=10.1.2.3",
                                                    "Port=", "Reconnect=250", "Logging=0"));
  // The emptied port reads back as the default, as the system's INI functions read an empty value.
  EXPECT_EQ(ProfileSettings().ReadInt("Port", 10747), 10747);
}

// SetWindow is never called. Loading must then leave the controls alone, and saving must not
// create a file of empty or default values.
TEST_F(ProfileBindingsTest, WithoutAWindowNothingIsReadOrWritten) {
  ProfileBindings bindings;
  BindLikeTheConfigurationDialog(bindings);
  bindings.LoadControls();
  bindings.SaveControls();
  EXPECT_THAT(controls_.texts, IsEmpty());
  EXPECT_EQ(testing::ReadSettingsFile(), "");
}

TEST_F(ProfileBindingsTest, OtherSectionsAreBoundToTheirOwnSection) {
  // The section comes from the ProfileSettings handed to the constructor. Saving must create just
  // "[Assignments]", with no "[Orvik Modules]" beside it.
  ProfileBindings bindings{ProfileSettings("Assignments")};
  bindings.BindEdit("ABC123", "-1", 7);
  bindings.SetWindow(&controls_);
  bindings.LoadControls();
  // The default is passed as text and shown unchanged, sign included.
  EXPECT_EQ(controls_.texts[7], "-1");
  controls_.texts[7] = "2";
  bindings.SaveControls();
  EXPECT_THAT(testing::SettingsLines(), ElementsAre("[Assignments]", "ABC123=2"));
}

}  // namespace
}  // namespace qo
