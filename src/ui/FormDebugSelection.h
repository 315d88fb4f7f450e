#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/DebugSelectionModel.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

namespace zyn {

class IUiFeedback;

// "Debug Files": the root folder for debug files (probed like the log root folder), the
// "App Debug File" choice and one group of switches per session, named letter +
// "_SourceGroup", rebuilt at each opening. Counter groups carry the stream and test-data
// switches, sensor groups are short; the dialog's height follows the groups. "Ok" probes the
// folder again: refused, it beeps, shows the reason and stays; accepted, Result() holds what the
// debug-files flow takes.
class TFormDebugSelection final : public QDialog {
 public:
  explicit TFormDebugSelection(IUiFeedback& feedback, QWidget* parent = nullptr);

  // Takes the program's state and rebuilds the groups; earlier unsaved choices are dropped.
  void InitSelection(const TDebugSelectionFacts& facts);
  // After "Ok": the folder, the app-log choice and every session's switches with their changes.
  const TDebugSelectionResult& Result() const { return FResult; }
  // The choices as last taken from the controls, per source index.
  const TDebugSelectionModel& Model() const { return FModel; }

  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The controls of one session's group; the counter-only ones are null in a short group.
  struct TSourceControls {
    QGroupBox* Box = nullptr;
    QRadioButton* DebugKeep = nullptr;
    QRadioButton* DebugDelete = nullptr;
    QCheckBox* HexReports = nullptr;
    QCheckBox* LowLevel = nullptr;
    QRadioButton* StreamOn = nullptr;
    QRadioButton* StreamOff = nullptr;
    QCheckBox* TestBin = nullptr;
    QCheckBox* TestReport = nullptr;
  };

  void BuildLayout();
  void Browse();
  void ShowFolder();
  // The model holds one group per session of `facts`, in the same order.
  void RebuildGroups(const TDebugSelectionFacts& facts);
  TSourceControls NewSourceGroup(const TDebugSelectionModel::TSourceGroup& group, char letter);
  void FitHeightToGroups();
  void TakeControls();

  IUiFeedback& FFeedback;
  TDebugSelectionModel FModel;
  TDebugSelectionResult FResult;
  QLineEdit* FFolder = nullptr;
  QLabel* FReason = nullptr;
  QRadioButton* FAppDelete = nullptr;
  QRadioButton* FAppKeep = nullptr;
  QWidget* FGroupsPanel = nullptr;
  QVBoxLayout* FGroupsLayout = nullptr;
  std::vector<TSourceControls> FSourceControls;
};

}  // namespace zyn
