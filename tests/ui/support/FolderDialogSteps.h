#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <string>

#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn::test {

// The steps a test takes in a dialog with a probed folder field ("Browse", "Ok", the reason a
// folder was refused).
inline std::string FolderRefusalReason(QWidget& form) {
  return NamedChild<QLabel>(form, "ReasonLabel").text().toStdString();
}

inline void BrowseToFolder(QWidget& form, TScriptedUiFeedback& feedback,
                           const std::string& answer) {
  feedback.AnswerFileName(answer);
  NamedChild<QAbstractButton>(form, "BrowseButton").click();
}

// Clicks "Ok" and answers the dialog's result: Accepted only when its checks passed.
inline int ClickDialogOk(QDialog& form) {
  form.setResult(QDialog::Rejected);
  NamedChild<QAbstractButton>(form, "OkButton").click();
  return form.result();
}

}  // namespace zyn::test
