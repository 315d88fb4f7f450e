/*
 * Checks how the documents folder is found. DocumentsEntry reads the XDG_DOCUMENTS_DIR line of
 * user-dirs text, expanding $HOME and placing relative values under the home folder.
 * DocumentsFolder prefers the environment variable and, with no usable config, falls back to
 * Documents under HOME.
 */
#include "base/UserFolders.h"

#include <gtest/gtest.h>

namespace zyn {
namespace {

TEST(UserFoldersTest, TheDocumentsEntryOfAUserDirsFile) {
  const struct {
    const char* Text;
    const char* Folder;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "/home/lab/Dokumente"},
      {"# comment\n  XDG_DOCUMENTS_DIR=\"/data/docs\"  \n", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=papers\n", "/home/lab/papers"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DocumentsEntry(c.Text, "/home/lab"), c.Folder) << c.Text;
  EXPECT_EQ(WithTrailingSlash("/a"), "/a/");
  EXPECT_EQ(WithTrailingSlash("/a/"), "/a/");
  // An empty path stays empty instead of becoming a lone slash.
  EXPECT_EQ(WithTrailingSlash(""), "");
}

TEST(UserFoldersTest, TheEnvironmentNamesTheDocumentsFolderFirst) {
  setenv("XDG_DOCUMENTS_DIR", "/srv/documents", 1);
  EXPECT_EQ(DocumentsFolder(), "/srv/documents/");
  unsetenv("XDG_DOCUMENTS_DIR");
  setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
  setenv("HOME", "/home/lab", 1);
  EXPECT_EQ(DocumentsFolder(), "/home/lab/Documents/");
}

}  // namespace
}  // namespace zyn
