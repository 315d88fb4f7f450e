/*
 * Implements the scripted feedback. Each message or dialog call appends its kind, title and text
 * to FShown. Where an answer is needed, it then takes the front of the matching queue, falling
 * back to No, an empty file name or Rejected when that queue is empty. Save, open and folder
 * dialogs share one file-name queue, so their answers must be queued in the order the dialogs
 * come.
 */
#include "ui/support/ScriptedUiFeedback.h"

#include <QDialog>

namespace zyn::test {

std::vector<std::string> TScriptedUiFeedback::Texts(const std::string& kind) const {
  std::vector<std::string> texts;
  for (const TShown& shown : FShown) {
    if (shown.Kind == kind) texts.push_back(shown.Text);
  }
  return texts;
}

void TScriptedUiFeedback::Clear() {
  FAnswers.clear();
  FFileNames.clear();
  FDialogs.clear();
  FShown.clear();
  // Clear leaves the document result as it was.
  FBeeps = 0;
}

void TScriptedUiFeedback::ShowError(QWidget*, const std::string& title, const std::string& text) {
  FShown.push_back({"error", title, text});
}

void TScriptedUiFeedback::ShowInformation(QWidget*, const std::string& title,
                                          const std::string& text) {
  FShown.push_back({"information", title, text});
}

bool TScriptedUiFeedback::AskYesNo(QWidget*, const std::string& title, const std::string& text) {
  FShown.push_back({"question", title, text});
  // The question is recorded even when no answer was scripted.
  if (FAnswers.empty()) return false;
  const bool yes = FAnswers.front();
  FAnswers.pop_front();
  return yes;
}

std::string TScriptedUiFeedback::NextFileName() {
  if (FFileNames.empty()) return {};
  std::string name = std::move(FFileNames.front());
  FFileNames.pop_front();
  return name;
}

std::string TScriptedUiFeedback::SaveFileName(QWidget*, const std::string& title,
                                              const std::string& proposed, const std::string&) {
  FShown.push_back({"save", title, proposed});
  return NextFileName();
}

std::string TScriptedUiFeedback::OpenFileName(QWidget*, const std::string& title,
                                              const std::string& folder, const std::string&) {
  FShown.push_back({"open", title, folder});
  return NextFileName();
}

std::string TScriptedUiFeedback::FolderName(QWidget*, const std::string& title,
                                            const std::string& folder) {
  FShown.push_back({"folder", title, folder});
  return NextFileName();
}

int TScriptedUiFeedback::ExecDialog(QDialog& dialog) {
  FShown.push_back({"dialog", dialog.windowTitle().toStdString(), {}});
  // With no script, the dialog is recorded but none of its fields is touched.
  if (FDialogs.empty()) return QDialog::Rejected;
  TDialogScript script = std::move(FDialogs.front());
  FDialogs.pop_front();
  const int result = script(dialog);
  // Writing the code back keeps dialog.result() equal to the returned code even when the script
  // never called accept or reject.
  dialog.setResult(result);
  return result;
}

std::string TScriptedUiFeedback::OpenDocument(const std::string& path) {
  FShown.push_back({"document", {}, path});
  return FDocumentResult;
}

}  // namespace zyn::test
