/*
 * Checks the local server settings dialog. UpdateLocalServerParams sets the run box and the port
 * field, showing port 0 as "auto". It also fills the address label from the injected interface
 * listing. OK accepts "auto" or a number from 0 to 65535 and refuses other text with an error box
 * titled like the dialog.
 */
#include "ui/FormLocalServerSelection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <string>

#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// lo (third field true) is passed over for eth0; the empty second member is the query text.
TNetworkInterfaceListing LabListing() {
  return {{{"lo", true, true, "127.0.0.1"}, {"eth0", true, false, "192.168.1.20"}}, {}};
}

class FormLocalServerSelectionTest : public ::testing::Test {
 protected:
  QLineEdit& Port() { return test::NamedChild<QLineEdit>(form, "PortEdit"); }
  QCheckBox& Run() { return test::NamedChild<QCheckBox>(form, "RunServerCheck"); }
  std::string Address() {
    return test::NamedChild<QLabel>(form, "AddressLabel").text().toStdString();
  }
  // The result is reset first, so an Accepted left over from an earlier pass is not read back.
  int ClickOk() {
    form.setResult(QDialog::Rejected);
    test::NamedChild<QAbstractButton>(form, "OkButton").click();
    return form.result();
  }

  TNetworkInterfaceListing listing = LabListing();
  test::TScriptedUiFeedback feedback;
  // The lambda reads the listing member at call time, so tests change it before calling
  // UpdateLocalServerParams.
  TFormLocalServerSelection form{feedback, nullptr, [this] { return listing; }};
};

TEST_F(FormLocalServerSelectionTest, ShowsTheSessionsChoiceWithAutoForPortZero) {
  form.UpdateLocalServerParams(true, 0);
  EXPECT_EQ(form.windowTitle().toStdString(), "Local Server Settings");
  EXPECT_TRUE(Run().isChecked());
  EXPECT_EQ(Port().text().toStdString(), "auto");
  EXPECT_EQ(Port().toolTip().toStdString(), "System selects next free port number if auto or 0");
  EXPECT_EQ(Address(), "192.168.1.20");

  form.UpdateLocalServerParams(false, 5025);
  EXPECT_FALSE(Run().isChecked());
  EXPECT_EQ(Port().text().toStdString(), "5025");
}

TEST_F(FormLocalServerSelectionTest, AddressLineShowsTheQueryTextWhenThereIsNoAddress) {
  // With no interfaces, the label shows the listing's query text.
  listing = {{}, "Address query failed"};
  form.UpdateLocalServerParams(false, 0);
  EXPECT_EQ(Address(), "Address query failed");
  // With only the lo entry, its address is shown.
  listing = {{{"lo", true, true, "127.0.0.1"}}, {}};
  form.UpdateLocalServerParams(false, 0);
  EXPECT_EQ(Address(), "127.0.0.1");
}

TEST_F(FormLocalServerSelectionTest, OkTakesAutoAndPortNumbers) {
  struct TCase {
    const char* Text;
    int Port;
  };
  for (const TCase& entry :
       {TCase{"auto", 0}, TCase{"0", 0}, TCase{"5025", 5025}, TCase{" 65535 ", 65535}}) {
    SCOPED_TRACE(entry.Text);
    form.UpdateLocalServerParams(false, 1);
    // OK takes the box as the user left it, not the value passed to UpdateLocalServerParams.
    Run().setChecked(true);
    Port().setText(entry.Text);
    EXPECT_EQ(ClickOk(), QDialog::Accepted);
    EXPECT_TRUE(form.GetRunLocalTcpServer());
    EXPECT_EQ(form.GetLocalTcpServerPortNumber(), entry.Port);
  }
  EXPECT_THAT(feedback.Texts("error"), IsEmpty());
}

TEST_F(FormLocalServerSelectionTest, OkRefusesBadPortTextWithItsBoxAndStays) {
  // Out of range above, negative, a space inside the number, and empty: the message quotes the
  // text as typed.
  for (const char* text : {"abc", "70000", "-1", "50 25", ""}) {
    SCOPED_TRACE(text);
    // Cleared each pass, so the error list holds only this pass's box.
    feedback.Clear();
    form.UpdateLocalServerParams(true, 5025);
    Port().setText(text);
    EXPECT_EQ(ClickOk(), QDialog::Rejected);
    EXPECT_THAT(feedback.Texts("error"), ElementsAre(std::string("Invalid port number: ") + text));
    EXPECT_EQ(feedback.Shown().front().Title, "Local Server Settings");
  }
}

TEST_F(FormLocalServerSelectionTest, HasTheColourStrip) {
  form.SetSessionColor(0x0000FF);
  const QFrame& strip = test::NamedChild<QFrame>(form, "ColorStrip");
  // 0x0000FF shows as red, so the low byte is red.
  EXPECT_EQ(strip.palette().color(QPalette::Window), QColor(255, 0, 0));
}

}  // namespace
}  // namespace zyn
