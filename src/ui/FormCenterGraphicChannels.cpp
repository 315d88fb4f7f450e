/*
 * Lets the user edit one centre value per graphic channel and returns them in channel-number
 * order. The constructor lays out a colour strip, a two-column table and Clear, Ok and Cancel
 * buttons, then FillRows writes each value formatted for the graphic mode. The table text is the
 * only edited state: Clear rewrites it and accept parses every row back, committing FValues only
 * when all rows parse to finite numbers.
 */
#include "ui/FormCenterGraphicChannels.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "ui/ChannelCellDelegate.h"
#include "ui/QtColor.h"
#include "ui/UiFeedback.h"

namespace zyn {

namespace {

constexpr const char* kCenterDialogName = "Center Graphic Channels";
constexpr int kCenterStripHeight = 6;

enum class TCenterNotation { Fixed, Exponent };

// How a graphic mode's centre values are written: notation and number of decimals.
struct TCenterValueFormat {
  int GraphicMode;
  TCenterNotation Notation;
  int Decimals;
};

// Relative frequency offsets are tiny and need significant digits; GTV differences are in ns.
constexpr TCenterValueFormat kCenterSpecialFormats[] = {
    {2, TCenterNotation::Exponent, 7},
    {5, TCenterNotation::Fixed, 2},
};
// Used for every mode not listed above: fixed notation with 11 decimals.
constexpr TCenterValueFormat kCenterDefaultFormat{-1, TCenterNotation::Fixed, 11};

// The first matching entry wins; for example mode 2 gives exponent notation with 7 decimals.
const TCenterValueFormat& CenterValueFormatFor(int graphicMode) {
  for (const TCenterValueFormat& format : kCenterSpecialFormats) {
    if (format.GraphicMode == graphicMode) return format;
  }
  return kCenterDefaultFormat;
}

// Strips leading and trailing spaces only, such as the one FormatCenterValue appends; '  1.5 '
// becomes '1.5' and an all-space text becomes empty.
std::string CenterTrimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

QFrame* CenterColourStrip(QWidget* parent, TColor color) {
  auto* strip = new QFrame(parent);
  strip->setFixedHeight(kCenterStripHeight);
  strip->setAutoFillBackground(true);
  QPalette palette = strip->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  strip->setPalette(palette);
  return strip;
}

}  // namespace

TFormCenterGraphicChannels::TFormCenterGraphicChannels(
    QWidget* parent, const std::string& caption, TColor sessionColor,
    const TQV_ChannelData& channels, std::vector<int> channelNumbers, std::vector<double> values,
    int graphicMode, const TFormatSettings& format, IUiFeedback* feedback)
    : QDialog(parent),
      FChannelNumbers(std::move(channelNumbers)),
      FValues(std::move(values)),
      FGraphicMode(graphicMode),
      FFormat(format),
      FFeedback(feedback) {
  setObjectName(kCenterDialogName);
  // An empty caption falls back to the dialog name.
  setWindowTitle(QString::fromStdString(caption.empty() ? kCenterDialogName : caption));
  // Pads or cuts the values to one per channel number; three channels with one value give {v, 0,
  // 0}.
  FValues.resize(FChannelNumbers.size(), 0.0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(CenterColourStrip(this, sessionColor));
  FTable = new QTableWidget(static_cast<int>(FChannelNumbers.size()), 2, this);
  FTable->setHorizontalHeaderLabels({"Ch", "Center Value"});
  FTable->verticalHeader()->hide();
  FTable->horizontalHeader()->setSectionResizeMode(kColumnValue, QHeaderView::Stretch);
  FTable->setItemDelegateForColumn(kColumnChannel, new TChannelCellDelegate(FTable));
  layout->addWidget(FTable);
  FillRows(channels);

  auto* buttons = new QHBoxLayout();
  FClear = new QPushButton("Clear", this);
  FOk = new QPushButton("Ok", this);
  auto* cancel = new QPushButton("Cancel", this);
  FOk->setDefault(true);
  buttons->addWidget(FClear);
  buttons->addStretch();
  buttons->addWidget(FOk);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(FClear, &QPushButton::clicked, this, [this] { ClearValues(); });
  connect(FOk, &QPushButton::clicked, this, &TFormCenterGraphicChannels::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormCenterGraphicChannels::FillRows(const TQV_ChannelData& channels) {
  for (std::size_t i = 0; i < FChannelNumbers.size(); ++i) {
    const int row = static_cast<int>(i);
    // Row i belongs to channel FChannelNumbers[i], whose colour and name come from the channel
    // data.
    const int k = FChannelNumbers[i];
    auto* channel = new QTableWidgetItem();
    TChannelCellDelegate::SetChannelCell(*channel, k, channels.Color(k), channels.Name(k));
    FTable->setItem(row, kColumnChannel, channel);
    auto* value = new QTableWidgetItem();
    value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FTable->setItem(row, kColumnValue, value);
    SetValueText(row, FormatCenterValue(FValues[i]));
  }
}

std::string TFormCenterGraphicChannels::FormatCenterValue(double value) const {
  const TCenterValueFormat& format = CenterValueFormatFor(FGraphicMode);
  std::string text;
  if (format.Notation == TCenterNotation::Exponent) {
    AppendExponent(text, value, format.Decimals, FFormat.DecimalSeparator);
  } else {
    AppendFixed(text, value, 0, format.Decimals, FFormat.DecimalSeparator);
  }
  // The trailing space is trimmed again by CenterTrimmed when the value is read back.
  return text + " ";
}

std::string TFormCenterGraphicChannels::ValueText(int row) const {
  const QTableWidgetItem* item = FTable->item(row, kColumnValue);
  // A row without a value cell reads as empty text.
  return item == nullptr ? std::string() : item->text().toStdString();
}

void TFormCenterGraphicChannels::SetValueText(int row, const std::string& text) {
  if (QTableWidgetItem* item = FTable->item(row, kColumnValue)) {
    item->setText(QString::fromStdString(text));
  }
}

void TFormCenterGraphicChannels::ClearValues() {
  // Only the shown text changes; FValues keeps its values until Ok succeeds.
  for (int row = 0; row < FTable->rowCount(); ++row) SetValueText(row, "0");
}

void TFormCenterGraphicChannels::accept() {
  // Values are collected in a separate vector so a failing row leaves FValues as it was.
  std::vector<double> read(FValues.size(), 0.0);
  for (int row = 0; row < FTable->rowCount(); ++row) {
    const std::string text = CenterTrimmed(ValueText(row));
    const std::optional<double> value = ParseDouble(text);
    // A centre that is no finite number would put every value of the channel off the plot.
    if (!value || !std::isfinite(*value)) {
      if (FFeedback != nullptr) {
        FFeedback->ShowError(this, kCenterDialogName,
                             "'" + text + "' is not a valid floating point value");
      }
      // The first failing row becomes the current cell so the user lands on it; later rows are not
      // checked.
      FTable->setCurrentCell(row, kColumnValue);
      return;
    }
    read[static_cast<std::size_t>(row)] = *value;
  }
  FValues = std::move(read);
  QDialog::accept();
}

}  // namespace zyn
