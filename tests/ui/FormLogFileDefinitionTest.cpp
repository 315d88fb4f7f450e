/*
 * Checks the dialog that defines a log configuration. Each added source gets a panel named
 * "<letter>_QDM_" whose type and channel boxes decide whether OK is enabled. The checked types and
 * the sources' letters form the automatic file name. Browse goes through a scripted save dialog,
 * and OK refuses a folder that cannot be made. The tests also cover the file size list, raw data
 * in expert mode, and how ChangeKind reports an edited stored configuration.
 */
#include "ui/FormLogFileDefinition.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "logging/LogTypes.h"
#include "support/TempFolder.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

// Builds facts for counter A, B and so on from the index, each with four QDM channels and raw data
// enabled.
TLogSourceFacts CounterFacts(int index, std::uint32_t serial) {
  TLogSourceFacts facts;
  facts.Index = index;
  facts.Letter = static_cast<char>('A' + index);
  facts.SerialNumber = serial;
  facts.QDMChannels = 4;
  facts.RawDataEnabled = true;
  return facts;
}

// A dialog for a new configuration in slot 0 over counters A and B (different devices), with
// its log root in a temporary folder.
class FormLogFileDefinitionTest : public ::testing::Test {
 protected:
  // The dialog gets its folders, two counters with serials 0x11 and 0x22, and a new configuration
  // in slot 0, and is then shown.
  FormLogFileDefinitionTest() : FDialog(FFeedback) {
    FDialog.SetFolders(FRoot, FTemp.File("program") + "/");
    FDialog.UpdateSessionList({CounterFacts(0, 0x11), CounterFacts(1, 0x22)});
    FDialog.InitNew(0);
    FDialog.show();
  }

  template <typename T>
  T& Widget(const char* name, QWidget* parent = nullptr) {
    // Searches a given panel, or else the whole dialog; EXPECT reports a missing child by name.
    T* widget = (parent != nullptr ? parent : &FDialog)->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return *widget;
  }

  QGroupBox* Panel(const char* name) { return FDialog.findChild<QGroupBox*>(name); }

  void Click(const char* name, QWidget* parent = nullptr) {
    QAbstractButton& button = Widget<QAbstractButton>(name, parent);
    // Clicking a disabled Qt button does nothing, so the enabled check makes such a case fail
    // loudly.
    ASSERT_TRUE(button.isEnabled()) << name;
    button.click();
  }

  // Adds the selected session and checks Phase and channel 1 on its panel.
  void AddLoggablePanel(const char* panelName) {
    Click("Add");
    QGroupBox* panel = Panel(panelName);
    ASSERT_NE(panel, nullptr) << panelName;
    Click("Type_0", panel);
    Click("Channel_1", panel);
  }

  bool Enabled(const char* name) { return Widget<QWidget>(name).isEnabled(); }

  test::TempFolder FTemp;
  const std::string FRoot = FTemp.File("logs") + "/";
  test::TScriptedUiFeedback FFeedback;
  TFormLogFileDefinition FDialog;
};

TEST_F(FormLogFileDefinitionTest, AddRemoveAndOkFollowThePanels) {
  EXPECT_EQ(FDialog.windowTitle().toStdString(), "Define Log Configuration");
  EXPECT_TRUE(Enabled("Add"));
  EXPECT_FALSE(Enabled("Remove"));
  EXPECT_FALSE(Enabled("Ok"));

  Click("Add");
  QGroupBox* panel = Panel("A_QDM_");
  ASSERT_NE(panel, nullptr);
  // The serial 0x11 is shown as eight hex digits.
  EXPECT_EQ(panel->title().toStdString(), "A - Phase+Frequency QDM (00000011)");
  // Add stays disabled while the selected source already has its panel.
  EXPECT_FALSE(Enabled("Add"));
  EXPECT_TRUE(Enabled("Remove"));
  EXPECT_FALSE(Widget<QCheckBox>("PhaseFrequencyQDM").isEnabled());
  EXPECT_FALSE(Enabled("Ok"));
  Click("Type_0", panel);
  EXPECT_FALSE(Enabled("Ok")) << "no channel yet";
  Click("SelectAll", panel);
  EXPECT_TRUE(Enabled("Ok"));
  // Channel 5 is disabled because the counter has four channels.
  EXPECT_FALSE(Widget<QCheckBox>("Channel_5", panel).isEnabled()) << "above the count";
  Click("SelectNone", panel);
  EXPECT_FALSE(Enabled("Ok"));
  Click("Channel_2", panel);
  EXPECT_TRUE(Enabled("Ok"));
  // The automatic name joins the type, the source letters and a number, and the field stays
  // read-only while it is automatic.
  EXPECT_EQ(Widget<QLineEdit>("FileName").text().toStdString(), "Phase_A_1.txt");
  EXPECT_FALSE(Widget<QLineEdit>("FileName").isEnabled());

  Click("Remove");
  EXPECT_EQ(Panel("A_QDM_"), nullptr);
  EXPECT_TRUE(Enabled("Add"));
  EXPECT_FALSE(Enabled("Remove"));
  EXPECT_FALSE(Enabled("Ok"));
}

TEST_F(FormLogFileDefinitionTest, SourcesOfDifferentDevicesShowTheWarning) {
  QLabel& warning = Widget<QLabel>("DifferentDevicesWarning");
  EXPECT_EQ(warning.text().toStdString(), "Warning: Different QDM Devices");
  AddLoggablePanel("A_QDM_");
  EXPECT_TRUE(warning.isHidden());
  auto& sources = Widget<QComboBox>("SourceCombo");
  sources.setFocus();
  QTest::keyClick(&sources, Qt::Key_Down);
  // One Down key moves the source combo from A to B.
  ASSERT_EQ(sources.currentIndex(), 1);
  AddLoggablePanel("B_QDM_");
  // A and B have different serials, so the warning shows.
  EXPECT_FALSE(warning.isHidden());
  EXPECT_TRUE(FDialog.GetDefinition()->FDifferentDevices);
  // Both sources' letters go into the name.
  EXPECT_EQ(Widget<QLineEdit>("FileName").text().toStdString(), "Phase_AB_1.txt");
}

TEST_F(FormLogFileDefinitionTest, ABrowsedFileEndsTheAutomaticName) {
  AddLoggablePanel("A_QDM_");
  const std::string picked = FTemp.File("runs") + "/maser.log";
  FFeedback.AnswerFileName(picked);
  Click("Browse");
  // The save dialog opens at the log root plus the current automatic name.
  ASSERT_EQ(FFeedback.Texts("save"), (std::vector<std::string>{FRoot + "Phase_A_1.txt"}));
  EXPECT_FALSE(Widget<QCheckBox>("AutomaticName").isChecked());
  EXPECT_TRUE(Enabled("FileName"));
  EXPECT_EQ(Widget<QLineEdit>("FileName").text().toStdString(), picked);
  Click("Type_1", Panel("A_QDM_"));
  // A browsed name stays when the types change later.
  EXPECT_EQ(FDialog.GetDefinition()->FFileName, picked);

  Click("AutomaticName");
  EXPECT_EQ(Widget<QLineEdit>("FileName").text().toStdString(), "PhaseFreq_A_1.txt");
  // With Type_0 and Type_1 clicked, the automatic name becomes "PhaseFreq_A_1.txt", and the
  // definition holds it with the log root in front.
  EXPECT_EQ(FDialog.GetDefinition()->FFileName, FRoot + "PhaseFreq_A_1.txt");
}

TEST_F(FormLogFileDefinitionTest, AFolderBelowARegularFileKeepsTheDialogOpen) {
  test::WriteFileBytes(FTemp.Path() / "plain", "x");
  // This folder cannot be created, because "plain" is a regular file.
  const std::string folder = FTemp.File("plain") + "/logs/";
  FDialog.SetFolders(folder, FTemp.File("program") + "/");
  AddLoggablePanel("A_QDM_");
  Click("Ok");
  EXPECT_EQ(FFeedback.Beeps(), 1);
  QLabel& error = Widget<QLabel>("FolderError");
  EXPECT_FALSE(error.isHidden());
  EXPECT_EQ(error.text().toStdString(), "Invalid path " + folder);
  EXPECT_TRUE(FDialog.isVisible());
  EXPECT_NE(FDialog.result(), QDialog::Accepted);
  // After the refusal, focus goes to the file name field so another path can be typed there.
  EXPECT_EQ(FDialog.focusWidget(), &Widget<QLineEdit>("FileName"));
  EXPECT_TRUE(Enabled("FileName")) << "the user can type another folder";

  // A good folder typed into the name accepts.
  QLineEdit& name = Widget<QLineEdit>("FileName");
  name.selectAll();
  // A full path typed into the name takes its folder from that path.
  QTest::keyClicks(&name, QString::fromStdString(FRoot + "good.txt"));
  Click("Ok");
  EXPECT_EQ(FDialog.result(), QDialog::Accepted);
  EXPECT_EQ(FDialog.GetDefinition()->FFileName, FRoot + "good.txt");
}

TEST_F(FormLogFileDefinitionTest, TheSixSizesGiveTheirLimits) {
  AddLoggablePanel("A_QDM_");
  auto& sizes = Widget<QComboBox>("FileSize");
  // Sizes are binary units: 128 MB is 128 × 1024 × 1024 = 134217728, and "unlimited" is 0.
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"unlimited", 0},        {"128 MB", 134217728LL}, {"256 MB", 268435456LL},
      {"512 MB", 536870912LL}, {"1 GB", 1073741824LL},  {"2 GB", 2147483648LL}};
  ASSERT_EQ(sizes.count(), static_cast<int>(expected.size()));
  sizes.setFocus();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // One Down key per row; the definition follows each change at once.
    if (i > 0) QTest::keyClick(&sizes, Qt::Key_Down);
    EXPECT_EQ(sizes.currentText().toStdString(), expected[i].first);
    EXPECT_EQ(FDialog.GetDefinition()->FFileSize, expected[i].second) << expected[i].first;
  }
}

TEST_F(FormLogFileDefinitionTest, RawDataIsOfferedInExpertModeOnly) {
  Click("Add");
  QGroupBox* panel = Panel("A_QDM_");
  ASSERT_NE(panel, nullptr);
  auto& raw = Widget<QCheckBox>("Type_3", panel);
  EXPECT_EQ(raw.text().toStdString(), "Raw Data 1ms");
  // Raw data stays hidden until expert mode is on.
  EXPECT_TRUE(raw.isHidden());
  EXPECT_TRUE(Widget<QCheckBox>("Type_7", panel).isHidden()) << "ADEV is never shown";
  FDialog.SetExpertMode(true);
  EXPECT_FALSE(raw.isHidden());
  Click("Type_3", panel);
  Click("Channel_1", panel);
  // Raw data logging gives the special string class.
  EXPECT_EQ(FDialog.GetDefinition()->GetDefinition(0)->FStringClass,
            TSamplerStringClass::sscSpecial);
}

TEST_F(FormLogFileDefinitionTest, AHeaderOnlyChangeIsReportedAsSuch) {
  TLogDefinition stored;
  // The stored part is for session 1 (panel B), logs frequency and enables channels 3 and 4
  // ("0011").
  TSimpleLogDefinition part(1, 1u << ltFrequency, false, TSamplerStringClass::sscStandard,
                            TLogEnabledArray());
  part.SetLogEnabledString(TLogEnabledArray::kChannelRow, "0011");
  stored.AddDefinition(part);
  stored.FFileName = FRoot + "freq.txt";
  stored.FAddHeader = true;
  // Loaded into slot 2; the field shows the file name without the log root.
  FDialog.InitDef(2, stored);
  ASSERT_NE(Panel("B_QDM_"), nullptr);
  EXPECT_TRUE(Widget<QCheckBox>("Type_1", Panel("B_QDM_")).isChecked());
  EXPECT_EQ(Widget<QLineEdit>("FileName").text().toStdString(), "freq.txt");
  // A configuration that has just been loaded counts as unchanged.
  EXPECT_EQ(FDialog.ChangeKind(), TLogDefinitionChange::None);

  Click("AddHeader");
  EXPECT_FALSE(FDialog.GetAddHeader());
  // Turning the header off leaves logging enabled, so the change is reported as header-only.
  EXPECT_TRUE(FDialog.GetLogEnabled());
  Click("Ok");
  EXPECT_EQ(FDialog.result(), QDialog::Accepted);
  EXPECT_EQ(FDialog.ChangeKind(), TLogDefinitionChange::AddHeader);

  // Loading the same configuration again shows it as stored.
  FDialog.InitDef(2, stored);
  EXPECT_TRUE(Widget<QCheckBox>("AddHeader").isChecked());
  EXPECT_EQ(FDialog.ChangeKind(), TLogDefinitionChange::None);
}

}  // namespace
}  // namespace zyn
