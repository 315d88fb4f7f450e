#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/MDIChild.h"
#include "ui/MessageRows.h"

class QPushButton;
class QTableView;

namespace zyn {

class IUiFeedback;
class TMessageList;
class TMessageTableModel;

// The message window: the newest messages of the main window's list under their date rows, and
// the buttons "Clear Messages" and "Save Messages" in a bottom panel shown while the window is
// active. There is at most one; the main window refreshes it from its display tick. Closing it
// only hides it, so its settings live on.
class TMessageChild final : public TMDIChild {
  Q_OBJECT

 public:
  static constexpr int kViewId = 8;
  // The folder that "Save Messages" proposes when no file was chosen yet.
  using TLogRootFolder = std::function<std::string()>;

  TMessageChild(QWidget* parent, int tag, TMessageList& list, IUiFeedback& feedback, TOnMain onMain,
                TLogRootFolder logRootFolder);

  int ViewId() const override { return kViewId; }
  std::string KindName() const override { return "MessageChild_"; }

  // Refreshes the rows from the list. True when a message that arrived since the last refresh
  // wants the window in front: the window is then shown and scrolled to its last row, and the
  // main window raises it.
  bool UpdateMessages();
  // Empties the message list and the window.
  void ClearMessages();
  // Writes the whole list as text: with "AutoSave" to the stored file without asking, else where
  // the user chooses. A failure is shown, never dropped.
  void SaveMessages();

  void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
  void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

  // "Visible" as last read (true without settings); a sub-window holding the child follows it.
  bool VisibleSetting() const { return FVisibleSetting; }
  QPushButton* ClearButton() const { return FClearButton; }
  QPushButton* SaveButton() const { return FSaveButton; }
  QTableView* Table() const { return FTable; }
  const TMessageTableModel& Model() const { return *FModel; }
  QWidget* BottomPanel() const { return FBottomPanel; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTable();
  void BuildBottomPanel();
  void WatchFrameActivation();
  void OnFrameStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);
  void SetBottomPanelShown(bool shown);
  void ShowRows(std::vector<TMessageRow> rows);
  std::uint64_t SelectedSequence() const;
  void SelectSequence(std::uint64_t sequence);
  std::string DefaultSaveFileName() const;
  void ApplyColumnWidths(const std::string& text);

  TMessageList& FList;
  IUiFeedback& FFeedback;
  TLogRootFolder FLogRootFolder;
  std::uint64_t FLastSeenSequence = 0;
  std::string FSaveFileName;
  bool FAutoSave = false;
  bool FVisibleSetting = true;
  TMessageTableModel* FModel = nullptr;
  QTableView* FTable = nullptr;
  QWidget* FBottomPanel = nullptr;
  QPushButton* FClearButton = nullptr;
  QPushButton* FSaveButton = nullptr;
};

}  // namespace zyn
