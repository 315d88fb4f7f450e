#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "base/NumberFormat.h"
#include "data/QV_ChannelData.h"

class QPushButton;
class QTableWidget;

namespace zyn {

class IUiFeedback;

// "Center Graphic Channels": one row per channel with its number in the channel colour and
// its centre value, shown and read back with the window's decimal separator ("." and ","
// are both accepted). A value that is no number is reported and keeps the dialog open.
class TFormCenterGraphicChannels : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kColumnChannel = 0;
  static constexpr int kColumnValue = 1;

  TFormCenterGraphicChannels(QWidget* parent, const std::string& caption, TColor sessionColor,
                             const TQV_ChannelData& channels, std::vector<int> channelNumbers,
                             std::vector<double> values, int graphicMode,
                             const TFormatSettings& format, IUiFeedback* feedback);

  // After "Ok", in the order of the channel numbers; before it the values given.
  std::vector<double> Values() const { return FValues; }

  // The value text of a row as shown and edited, for the window's tests.
  std::string ValueText(int row) const;
  void SetValueText(int row, const std::string& text);
  QTableWidget* Table() const { return FTable; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* ClearButton() const { return FClear; }

 public slots:
  void accept() override;

 private:
  void FillRows(const TQV_ChannelData& channels);
  std::string FormatCenterValue(double value) const;
  void ClearValues();

  std::vector<int> FChannelNumbers;
  std::vector<double> FValues;
  int FGraphicMode;
  TFormatSettings FFormat;
  IUiFeedback* FFeedback;
  QTableWidget* FTable = nullptr;
  QPushButton* FOk = nullptr;
  QPushButton* FClear = nullptr;
};

}  // namespace zyn
