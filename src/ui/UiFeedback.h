#pragma once

#include <string>

class QDialog;
class QWidget;

namespace zyn {

// Everything a window asks of the user or tells the user by a box, a beep or a modal dialog.
// The desktop program uses TQtUiFeedback; tests script the answers.
class IUiFeedback {
 public:
  virtual ~IUiFeedback() = default;

  virtual void ShowError(QWidget* parent, const std::string& title, const std::string& text) = 0;
  virtual void ShowInformation(QWidget* parent, const std::string& title,
                               const std::string& text) = 0;
  // True for "Yes".
  virtual bool AskYesNo(QWidget* parent, const std::string& title, const std::string& text) = 0;
  virtual void Beep() = 0;
  // The chosen file or folder; empty when the user cancelled.
  virtual std::string SaveFileName(QWidget* parent, const std::string& title,
                                   const std::string& proposed, const std::string& filter) = 0;
  virtual std::string OpenFileName(QWidget* parent, const std::string& title,
                                   const std::string& folder, const std::string& filter) = 0;
  virtual std::string FolderName(QWidget* parent, const std::string& title,
                                 const std::string& folder) = 0;
  // Runs `dialog` modally; its result code (QDialog::Accepted or QDialog::Rejected).
  virtual int ExecDialog(QDialog& dialog) = 0;
  // Opens a document with the desktop's viewer; an error text, empty on success.
  virtual std::string OpenDocument(const std::string& path) = 0;
};

// Message boxes, file dialogs and the desktop's document viewer.
class TQtUiFeedback final : public IUiFeedback {
 public:
  void ShowError(QWidget* parent, const std::string& title, const std::string& text) override;
  void ShowInformation(QWidget* parent, const std::string& title, const std::string& text) override;
  bool AskYesNo(QWidget* parent, const std::string& title, const std::string& text) override;
  void Beep() override;
  std::string SaveFileName(QWidget* parent, const std::string& title, const std::string& proposed,
                           const std::string& filter) override;
  std::string OpenFileName(QWidget* parent, const std::string& title, const std::string& folder,
                           const std::string& filter) override;
  std::string FolderName(QWidget* parent, const std::string& title,
                         const std::string& folder) override;
  int ExecDialog(QDialog& dialog) override;
  std::string OpenDocument(const std::string& path) override;
};

}  // namespace zyn
