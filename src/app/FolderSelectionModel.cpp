/*
 * Decides whether a log root folder can be used. The folder is normalised to one trailing slash,
 * its missing folders are created, and it is probed for write access. The model remembers the
 * folder in force and the last refusal reason. A refusal goes through Refuse, which may log it,
 * stores the reason and asks for a beep.
 */
#include "app/FolderSelectionModel.h"

#include "base/DebugConf.h"
#include "platform/FolderAccess.h"
#include "platform/LogFileIO.h"
#include "platform/OsError.h"

namespace zyn {

namespace {

// Empty when `folder` (with its delimiter) exists or was created and takes files.
std::string FolderSelectionRefusal(const std::string& folder) {
  // An empty folder is refused with the prefix alone, before any file system call.
  if (folder.empty()) return std::string(TFolderSelectionModel::kNotCreatedPrefix);
  const int error = CreateFolders(folder);
  // A nonzero result from CreateFolders is an OS error code; its text follows the folder in the
  // reason.
  if (error != 0) {
    return std::string(TFolderSelectionModel::kNotCreatedPrefix) + folder + " " +
           OsErrorText(error);
  }
  if (!FolderTakesFiles(folder)) {
    return std::string(TFolderSelectionModel::kNoWriteAccessPrefix) + folder;
  }
  return {};
}

}  // namespace

std::string FolderSelectionWithDelimiter(std::string_view folder) {
  std::string result(folder);
  // "logs" becomes "logs/", while "logs/" and "" are returned unchanged.
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

void TFolderSelectionModel::SetFolder(std::string_view folder) {
  FFolderName = FolderSelectionWithDelimiter(folder);
  FReason.clear();
}

TFolderSelectionModel::TChoiceResult TFolderSelectionModel::ChooseFolder(std::string_view folder) {
  const std::string chosen = FolderSelectionWithDelimiter(folder);
  // On refusal, FFolderName keeps the earlier folder; only the reason changes.
  std::string refusal = FolderSelectionRefusal(chosen);
  if (!refusal.empty()) return Refuse(std::move(refusal));
  FFolderName = chosen;
  FReason.clear();
  return {.Accepted = true, .Beep = false, .Reason = {}};
}

TFolderSelectionModel::TChoiceResult TFolderSelectionModel::Ok() {
  // The probe creates the folder again if it has disappeared since it was chosen.
  std::string refusal = FolderSelectionRefusal(FFolderName);
  if (!refusal.empty()) return Refuse(std::move(refusal));
  FReason.clear();
  return {.Accepted = true, .Beep = false, .Reason = {}};
}

TFolderSelectionModel::TChoiceResult TFolderSelectionModel::Refuse(std::string reason) {
  // The refusal is logged only when user input debugging is on. The reason is copied into FReason
  // before it is moved into the result.
  if (DebugIsOn(daUserInput)) DebugInfo(daUserInput, FRefusedLogPrefix + reason);
  FReason = reason;
  return {.Accepted = false, .Beep = true, .Reason = std::move(reason)};
}

}  // namespace zyn
