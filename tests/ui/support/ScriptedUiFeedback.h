#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/UiFeedback.h"

namespace zyn::test {

// Answers the windows' questions from a script and records what they showed. An unscripted
// question is answered "No", an unscripted file dialog cancelled, an unscripted modal dialog
// rejected; each is recorded, so a test sees what was asked.
class TScriptedUiFeedback final : public IUiFeedback {
 public:
  // Sets the dialog's fields and returns its result code (QDialog::Accepted or Rejected).
  using TDialogScript = std::function<int(QDialog&)>;

  struct TShown {
    std::string Kind;  // "error", "information", "question", "save", "open", "folder", "dialog",
                       // "document"
    std::string Title;
    std::string Text;
  };

  void AnswerYesNo(bool yes) { FAnswers.push_back(yes); }
  void AnswerFileName(std::string name) { FFileNames.push_back(std::move(name)); }
  void AnswerDialog(TDialogScript script) { FDialogs.push_back(std::move(script)); }
  void SetDocumentResult(std::string error) { FDocumentResult = std::move(error); }

  const std::vector<TShown>& Shown() const { return FShown; }
  // The texts shown of one kind, in order.
  std::vector<std::string> Texts(const std::string& kind) const;
  int Beeps() const { return FBeeps; }
  bool ScriptUsedUp() const { return FAnswers.empty() && FFileNames.empty() && FDialogs.empty(); }
  void Clear();

  void ShowError(QWidget* parent, const std::string& title, const std::string& text) override;
  void ShowInformation(QWidget* parent, const std::string& title, const std::string& text) override;
  bool AskYesNo(QWidget* parent, const std::string& title, const std::string& text) override;
  void Beep() override { ++FBeeps; }
  std::string SaveFileName(QWidget* parent, const std::string& title, const std::string& proposed,
                           const std::string& filter) override;
  std::string OpenFileName(QWidget* parent, const std::string& title, const std::string& folder,
                           const std::string& filter) override;
  std::string FolderName(QWidget* parent, const std::string& title,
                         const std::string& folder) override;
  int ExecDialog(QDialog& dialog) override;
  std::string OpenDocument(const std::string& path) override;

 private:
  std::string NextFileName();

  std::deque<bool> FAnswers;
  std::deque<std::string> FFileNames;
  std::deque<TDialogScript> FDialogs;
  std::string FDocumentResult;
  std::vector<TShown> FShown;
  int FBeeps = 0;
};

}  // namespace zyn::test
