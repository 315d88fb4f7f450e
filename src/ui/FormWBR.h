#pragma once

#include <QDialog>
#include <optional>

#include "app/WbrModel.h"
#include "data/QV_ChannelData.h"
#include "ui/KeyFilter.h"

class QTableWidget;
class QTableWidgetItem;

namespace zyn {

class IUiFeedback;
class TWbrCellDelegate;

// "QDM High Resolution Channels": nominal and LO frequency of each channel with the factor
// derived from both. A click on a channel's number toggles the channel. An edit that is no
// number is shown and undone; "Ok" accepts only settings the rules take, else the reason is
// shown with its row selected and the dialog stays. The session is not touched: the caller
// takes Result() over.
class TFormWBR : public QDialog {
  Q_OBJECT

 public:
  static constexpr TColor kDisabledHeaderColor = 0x00C0C0C0;
  static constexpr TColor kDisabledHeaderTextColor = 0x00808080;

  explicit TFormWBR(IUiFeedback& feedback, QWidget* parent = nullptr);

  // The session's settings; `channels` gives the channel colours of the row headers.
  void InitSession(const TWbrFacts& facts, const TQV_ChannelData& channels);
  // After "Ok": the edited settings and whether they differ from the session's; empty
  // settings before.
  const TWbrResult& Result() const { return FResult; }

  QTableWidget* Grid() const { return FGrid; }

 public slots:
  void accept() override;

 private:
  void BuildLayout();
  TKeyVerdict KeyVerdictOf(char32_t key) const;
  void FillGrid();
  void ShowRow(int row);
  void ShowRowHeader(int row);
  void EndCellEdit(QTableWidgetItem* item);
  void ClickCell(int row, int column);

  IUiFeedback& FFeedback;
  std::optional<TWbrModel> FModel;
  TQV_ChannelData FChannels;
  TWbrResult FResult;
  QTableWidget* FGrid = nullptr;
  TKeyFilter* FKeyFilter = nullptr;
  TWbrCellDelegate* FDelegate = nullptr;
  // Set while the dialog writes cells itself, so that only the user's edits are parsed.
  bool FInternalCall = false;
  bool FEditRefused = false;
};

}  // namespace zyn
