#pragma once

#include <span>
#include <string>

#include "data/ColorLuma.h"

class QBoxLayout;
class QCheckBox;
class QDialog;
class QFrame;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

// The parts the clock and the sensor warning dialogs share.

namespace zyn {

// The strip in the session colour at the top of a dialog.
QFrame* NewWarningColourStrip(QWidget* parent);
void SetWarningColourStrip(QFrame& strip, TColor color);

// A right-aligned editable number cell.
struct TWarningColumn {
  const char* Caption;
  int Width;
};
// A grid named `name` with these columns, without row numbers, one cell selected at a time.
QTableWidget* NewWarningGrid(QWidget* parent, const char* name,
                             std::span<const TWarningColumn> columns);
QTableWidgetItem* NewWarningTextCell(const std::string& text);
// A flag cell: a check box that one click on the cell toggles (ToggleWarningCheckCell), never
// an editor.
QTableWidgetItem* NewWarningCheckCell(bool checked);
void ToggleWarningCheckCell(QTableWidget& grid, int row, int column);
bool WarningCellChecked(const QTableWidget& grid, int row, int column);
std::string WarningCellText(const QTableWidget& grid, int row, int column);
// A grid high enough for up to 12 rows (more scroll) and wide enough for all its columns.
void FitWarningGrid(QTableWidget& grid);

// "Min. count before warning:", "Next warning after" ... "minutes" and "Add warnings to log
// files" (object names "RepeatEdit", "IdleEdit", "LogAlarmCheck").
struct TWarningFields {
  QLineEdit* Repeat = nullptr;
  QLineEdit* Idle = nullptr;
  QCheckBox* LogAlarm = nullptr;
};
TWarningFields AddWarningFields(QBoxLayout& layout, QWidget* parent);
// Puts the focus on a refused entry: the cell of a grid row, or with row -1 the repeat count
// (`repeatField`) or the idle time.
void FocusWarningEntry(QTableWidget& grid, const TWarningFields& fields, int row, int column,
                       bool repeatField);
void ShowWarningFields(const TWarningFields& fields, const std::string& repeat,
                       const std::string& idle, bool logAlarm);
// "Ok" ("OkButton", the default, calls accept()) and "Cancel" ("CancelButton").
void AddWarningButtons(QBoxLayout& layout, QDialog& dialog);

}  // namespace zyn
