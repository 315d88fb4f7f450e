/*
 * Forwards each IUiFeedback request to the matching QMessageBox, QFileDialog, QApplication or
 * QDesktopServices call, turning the std::string texts into QString on the way in and the chosen
 * paths back into std::string on the way out.
 */
#include "ui/UiFeedback.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace zyn {

namespace {

// Reads the bytes as UTF-8, as QString::fromStdString does.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

void TQtUiFeedback::ShowError(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox::critical(parent, Q(title), Q(text));
}

void TQtUiFeedback::ShowInformation(QWidget* parent, const std::string& title,
                                    const std::string& text) {
  QMessageBox::information(parent, Q(title), Q(text));
}

bool TQtUiFeedback::AskYesNo(QWidget* parent, const std::string& title, const std::string& text) {
  // Any answer other than Yes, including closing the box, gives false.
  return QMessageBox::question(parent, Q(title), Q(text), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void TQtUiFeedback::Beep() {
  QApplication::beep();
}

std::string TQtUiFeedback::SaveFileName(QWidget* parent, const std::string& title,
                                        const std::string& proposed, const std::string& filter) {
  // Qt's file dialogs return an empty string on cancel, which becomes the empty result callers
  // test for.
  return QFileDialog::getSaveFileName(parent, Q(title), Q(proposed), Q(filter)).toStdString();
}

std::string TQtUiFeedback::OpenFileName(QWidget* parent, const std::string& title,
                                        const std::string& folder, const std::string& filter) {
  return QFileDialog::getOpenFileName(parent, Q(title), Q(folder), Q(filter)).toStdString();
}

std::string TQtUiFeedback::FolderName(QWidget* parent, const std::string& title,
                                      const std::string& folder) {
  return QFileDialog::getExistingDirectory(parent, Q(title), Q(folder)).toStdString();
}

int TQtUiFeedback::ExecDialog(QDialog& dialog) {
  return dialog.exec();
}

std::string TQtUiFeedback::OpenDocument(const std::string& path) {
  // The path becomes a file URL so the desktop picks the viewer by the file's type; a false return
  // from openUrl turns into a fixed error text.
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)))) return {};
  return "no program to open the document is known to the desktop";
}

}  // namespace zyn
