#pragma once

#include <QDialog>

#include "app/VirtualChannelsModel.h"
#include "data/ColorLuma.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zyn {

class IUiFeedback;
class TColorPaletteBox;

// "Virtual QDM Channels" / "Virtual GTV Channels": the definitions of one set of a session, a
// row editor (id, name, colour, one factor per real channel) and Add, Apply, Delete,
// "Delete All". Every rule lives in TVirtualChannelsModel; the dialog shows it and reports the
// model's refusals in a box captioned with the dialog caption. "Ok" accepts only a set the
// model takes; the caller then applies Result().
class TFormVirtualChannels : public QDialog {
  Q_OBJECT

 public:
  explicit TFormVirtualChannels(IUiFeedback& feedback, QWidget* parent = nullptr);

  // Fills the dialog anew from the session's definitions; the strip takes `sessionColor`.
  void InitSession(const TVirtualChannelsFacts& facts, TColor sessionColor);
  // After "Ok": the definitions for the session and whether the logging engine must be told.
  const TVirtualChannelsResult& Result() const { return FResult; }

 public slots:
  void accept() override;

 private:
  void BuildLayout();
  QPushButton* AddButton(QLayout& layout, const char* name, const char* caption,
                         void (TFormVirtualChannels::*clicked)());
  // The editor's fields into the model (an open factor cell editor is committed first).
  void StoreEditor();
  void ShowModel();
  void ShowDefinitions();
  void ShowEditor();
  void ShowButtons();
  void SelectDefinition(int row);
  void ShowRefusal(const std::string& text);
  void ColorChosen(TColor color);

  void AddClicked();
  void ApplyClicked();
  void DeleteClicked();
  void DeleteAllClicked();

  IUiFeedback& FFeedback;
  TVirtualChannelsModel FModel;
  TVirtualChannelsResult FResult;
  bool FShowing = false;
  QFrame* FStrip = nullptr;
  QLineEdit* FDescription = nullptr;
  QTableWidget* FDefinitions = nullptr;
  QLabel* FChannelNumber = nullptr;
  QLineEdit* FId = nullptr;
  QLineEdit* FName = nullptr;
  QTableWidget* FFactors = nullptr;
  TColorPaletteBox* FPalette = nullptr;
  QFrame* FColorSample = nullptr;
  QPushButton* FAdd = nullptr;
  QPushButton* FApply = nullptr;
  QPushButton* FDelete = nullptr;
  QPushButton* FDeleteAll = nullptr;
  QPushButton* FOk = nullptr;
};

}  // namespace zyn
