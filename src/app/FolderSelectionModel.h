#pragma once

#include <string>
#include <string_view>

namespace zyn {

// The chosen folder with one trailing "/" (an empty choice stays empty).
std::string FolderSelectionWithDelimiter(std::string_view folder);

// "Select Root Folder for Log Files (write access needed)": a folder is taken only when it
// exists (missing parents are created) and takes new files; a refused choice keeps the old
// folder, beeps, logs and leaves its reason for the line under the field.
class TFolderSelectionModel {
 public:
  static constexpr std::string_view kCaption =
      "Select Root Folder for Log Files (write access needed)";
  static constexpr std::string_view kNotCreatedPrefix = "Folder cannot be created: ";
  static constexpr std::string_view kNoWriteAccessPrefix = "No write access to folder: ";
  static constexpr std::string_view kRefusedLogPrefix = "TFormFolderSelection refused: ";

  struct TChoiceResult {
    bool Accepted = false;
    bool Beep = false;
    // Empty when accepted, else the reason shown under the field.
    std::string Reason;
  };

  TFolderSelectionModel() = default;
  // A dialog of its own writes its refusals under its own name.
  explicit TFolderSelectionModel(std::string_view refusedLogPrefix)
      : FRefusedLogPrefix(refusedLogPrefix) {}

  // The folder in force when the dialog opens; taken as it is, without a probe.
  void SetFolder(std::string_view folder);
  // A folder from the chooser.
  TChoiceResult ChooseFolder(std::string_view folder);
  // "Ok" probes the folder in force again, as the medium may have gone since it was chosen.
  TChoiceResult Ok();

  const std::string& GetFolder() const { return FFolderName; }
  const std::string& Reason() const { return FReason; }

 private:
  TChoiceResult Refuse(std::string reason);

  std::string FRefusedLogPrefix{kRefusedLogPrefix};
  std::string FFolderName;
  std::string FReason;
};

}  // namespace zyn
