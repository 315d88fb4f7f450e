/*
 * Exercises TLogFileWriter, which creates only files that do not exist yet and reports failures as
 * errno values. A file closed without any write is removed, Size counts the bytes written, Name
 * survives Close, and CloseAndRemove deletes a file even when it has content.
 */
#include "logging/LogFileWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/TempFolder.h"

namespace zyn {
namespace {

TEST(LogFileWriterTest, CreatesOnlyNewFilesAndRemovesOnesThatStayedEmpty) {
  test::TempFolder folder;
  const std::string name = folder.File("a.txt");
  TLogFileWriter writer;
  ASSERT_EQ(writer.Create(name), 0);
  TLogFileWriter second;
  EXPECT_EQ(second.Create(name), EEXIST);
  writer.Close();
  EXPECT_FALSE(std::filesystem::exists(name));

  ASSERT_EQ(writer.Create(name), 0);
  EXPECT_EQ(writer.Write("one\r\n"), 0);
  EXPECT_EQ(writer.Write("two\r\n"), 0);
  EXPECT_EQ(writer.Size(), 10);
  writer.Close();
  EXPECT_EQ(test::ReadFileBytes(name), "one\r\ntwo\r\n");
  EXPECT_EQ(writer.Name(), name);

  test::WriteFileBytes(folder.Path() / "plain", "x");
  // A path through a regular file fails with ENOTDIR; neither failed Create leaves the writer
  // open.
  EXPECT_EQ(writer.Create(folder.File("plain") + "/b.txt"), ENOTDIR);
  EXPECT_EQ(writer.Create(folder.File("plain")), EEXIST);
  EXPECT_FALSE(writer.IsOpen());
}

TEST(LogFileWriterTest, CloseAndRemoveRemovesAFileWithContent) {
  test::TempFolder folder;
  const std::string name = folder.File("a.txt");
  TLogFileWriter writer;
  ASSERT_EQ(writer.Create(name), 0);
  writer.Write("line\r\n");
  writer.CloseAndRemove();
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_FALSE(writer.IsOpen());
}

}  // namespace
}  // namespace zyn
