/*
 * Tests for TEMailServerLogin::FromSettings, which reads a mail account from settings keys under a
 * given prefix and returns Login and Error, and for SaveSettings, which writes the account back.
 * The password is stored in the form EncipherMailPassword produces, and Password() gives it back
 * in plain form.
 */
#include "base/EMailServerLogin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/App_Settings.h"
#include "base/MailCipher.h"

namespace zyn {
namespace {

TEST(EMailServerLoginTest, AnAccountWithoutHostIsAnErrorAndAddsNoKeys) {
  // Covers the host key absent, and read once before the call. Comparing Lines before and after
  // shows a failed read adds no key lines.
  for (const bool emptyHostStored : {false, true}) {
    TAppSettings settings;
    settings.SetValue("Mail_User", "lab");
    if (emptyHostStored) settings.GetValue("Mail_Host", "");
    const auto linesBefore = settings.Lines();
    const auto result = TEMailServerLogin::FromSettings(settings, "Mail_");
    EXPECT_EQ(result.Login, nullptr);
    EXPECT_EQ(result.Error, "EMailServerLogin settings error");
    EXPECT_EQ(settings.Lines(), linesBefore);
  }
}

TEST(EMailServerLoginTest, AuthenticationDefaultsToTrueWhenUserAndPasswordAreGiven) {
  const struct {
    const char* User;
    const char* Pass;
    const char* StoredAuth;
    bool Expected;
  } cases[] = {{"lab", "A1B2", "", true},
               {"lab", "", "", false},
               {"", "A1B2", "", false},
               {"lab", "A1B2", "False", false},
               {"", "", "True", true}};
  for (const auto& c : cases) {
    TAppSettings settings;
    settings.SetValue("M_Host", "smtp.example.org");
    settings.SetValue("M_User", c.User);
    settings.SetValue("M_Pass", c.Pass);
    settings.SetValue("M_Auth", c.StoredAuth);
    const auto result = TEMailServerLogin::FromSettings(settings, "M_");
    ASSERT_NE(result.Login, nullptr);
    EXPECT_EQ(result.Login->FAuthNeeded, c.Expected) << c.User << "/" << c.Pass;
  }
}

TEST(EMailServerLoginTest, ReadsDeciphersAndSavesAnAccount) {
  TAppSettings settings;
  settings.SetValue("M_Host", "smtp.example.org");
  settings.SetValue("M_Pass", EncipherMailPassword("secret"));
  const auto result = TEMailServerLogin::FromSettings(settings, "M_");
  ASSERT_NE(result.Login, nullptr);
  TEMailServerLogin& login = *result.Login;
  // Without a stored sender, the built-in sender is used.
  EXPECT_EQ(login.FeMailSender, kBuiltInMailSender);
  EXPECT_EQ(login.Password(), "secret");

  login.FUser = "lab";
  login.FeMailSender = "lab@example.org";
  login.SetPassword("other");
  TAppSettings saved;
  login.SaveSettings(saved, "N_");
  // The keys are written in the order User, Host, Pass, Auth, Sender under the new prefix. Auth is
  // False because the load saw no user, and setting FUser later did not change it.
  EXPECT_EQ(saved.Lines(), (std::vector<std::string>{"N_User=lab", "N_Host=smtp.example.org",
                                                     "N_Pass=" + EncipherMailPassword("other"),
                                                     "N_Auth=False", "N_Sender=lab@example.org"}));
}

TEST(EMailServerLoginTest, AnUncheckedLoginStaysUncheckedAfterSaveAndReload) {
  TEMailServerLogin login;
  login.FHost = "smtp.example.org";
  login.FUser = "lab";
  login.SetPassword("secret");
  login.FAuthNeeded = false;
  TAppSettings saved;
  login.SaveSettings(saved, "N_");
  // The explicit False must survive the reload, even though user and password would otherwise
  // default Auth to true.
  const auto reloaded = TEMailServerLogin::FromSettings(saved, "N_");
  ASSERT_NE(reloaded.Login, nullptr);
  EXPECT_FALSE(reloaded.Login->FAuthNeeded);
  EXPECT_EQ(reloaded.Login->Password(), "secret");
}

TEST(EMailServerLoginTest, AStoredPasswordThatIsNoHexGivesAnEmptyPassword) {
  TAppSettings settings;
  settings.SetValue("M_Host", "smtp.example.org");
  settings.SetValue("M_Pass", "not hex");
  // A stored password that cannot be read still yields a login, with an empty password.
  const auto result = TEMailServerLogin::FromSettings(settings, "M_");
  ASSERT_NE(result.Login, nullptr);
  EXPECT_EQ(result.Login->Password(), "");
}

}  // namespace
}  // namespace zyn
