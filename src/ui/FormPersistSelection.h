#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "data/QV_ChannelData.h"
#include "data/QV_ChannelGrid.h"

class QPushButton;
class QTabWidget;

namespace zyn {

class IUiFeedback;
class TQV_Channels;

// "Channel Selection": the pages "Channel On/Off", "Persist On/Off" and "Clear Persist" of a
// graph, each a channel grid. "All" and "None" act on the page shown; "Ok" is disabled, and
// closing beeps, while no channel is on.
class TFormPersistSelection : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kPageChannelOn = 0;
  static constexpr int kPagePersistOn = 1;
  static constexpr int kPageClearPersist = 2;

  TFormPersistSelection(QWidget* parent, const std::string& caption, TColor sessionColor,
                        const TQV_ChannelData& channels, bool gtvLayout, IUiFeedback* feedback);
  ~TFormPersistSelection() override;
  TFormPersistSelection(const TFormPersistSelection&) = delete;
  TFormPersistSelection& operator=(const TFormPersistSelection&) = delete;

  void ShowPage(int page);
  int CurrentPage() const;
  // The results for channels 1..24.
  bool ChannelOn(int k) const;
  bool PersistOn(int k) const;
  bool ClearPersist(int k) const;

  // The page's grid and the buttons, for the window's tests.
  TQV_ChannelGrid& PageGrid(int page);
  QPushButton* OkButton() const { return FOk; }
  QPushButton* AllButton() const { return FAll; }
  QPushButton* NoneButton() const { return FNone; }

 public slots:
  void reject() override;

 private:
  void BuildPages(const TQV_ChannelData& channels, bool gtvLayout);
  void SetAllOnPage(bool value);
  void ChannelSwitched(int k, bool value);
  bool AnyChannelOn() const;
  void UpdateOk();

  IUiFeedback* FFeedback;
  std::array<TQV_ChannelGrid, 3> FGrids;
  QTabWidget* FPages = nullptr;
  QPushButton* FOk = nullptr;
  QPushButton* FAll = nullptr;
  QPushButton* FNone = nullptr;
};

}  // namespace zyn
