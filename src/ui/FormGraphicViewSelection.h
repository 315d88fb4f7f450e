/*
 * Declares the graph window selection dialog. It holds a fixed pair of TSide panels, left and
 * right, each owning its widgets and a channel grid, plus the Standard/Double radios, the title
 * box, the 256-width box and the Ok button shared by both sides. Public getters read the current
 * widgets through the private Side* helpers, where side 0 is left and side 1 is right;
 * ChannelEnabledString and ChannelGrid take base 1 or 2 instead. Copying is deleted; each side
 * holds raw pointers to this dialog's own child widgets.
 */
#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "data/App_VirtAllanData.h"
#include "data/QV_ChannelGrid.h"
#include "ui/GraphicViewChoice.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace zyn {

class TWindowTitleBox;

class IUiFeedback;
class TQVSessionItem;
class TQV_Channels;
class TSessionItem;

// Chooses source, mode and channels of a new graph window ("New Graphic Window") or of an
// existing one ("Select Channels and Mode for Display"). "Ok" is enabled only while at least one
// channel is on.
class TFormGraphicViewSelection final : public QDialog {
 public:
  // The size of each side's ModeRadios, which is indexed by mode number; every mode id placed in a
  // Modes group must be below it.
  static constexpr int kModeSlots = 11;

  // Sessions other than counter sessions are not offered.
  TFormGraphicViewSelection(QWidget* parent, std::vector<std::shared_ptr<TSessionItem>> sessions,
                            bool expertMode, IUiFeedback* feedback);
  ~TFormGraphicViewSelection() override;
  TFormGraphicViewSelection(const TFormGraphicViewSelection&) = delete;
  TFormGraphicViewSelection& operator=(const TFormGraphicViewSelection&) = delete;

  // Presets the dialog with the settings of an existing window.
  void SetViewSettings(const TGraphicViewChoice& choice);
  TGraphicViewChoice GetViewSettings() const;

  bool IsDouble() const;
  std::shared_ptr<TSessionItem> SessionLeft() const { return SideSession(0); }
  std::shared_ptr<TSessionItem> SessionRight() const;
  int ModeLeft() const { return SideMode(0); }
  int ModeRight() const { return SideMode(1); }
  // The left mode asks for an Allan window; AllanMode tells which.
  bool IsAllanSelection() const;
  TAllanMode AllanMode() const;
  std::string WindowTitle() const;
  bool IsVirtual() const { return SideVirtual(0); }
  bool IsVirtualRight() const { return SideVirtual(1); }
  // Base 1 or 2.
  std::string ChannelEnabledString(int base) const;
  bool Adjust256() const;

  // Base 1 or 2, mapped as in ChannelEnabledString; gives direct access to a side's grid.
  TQV_ChannelGrid& ChannelGrid(int base);
  QPushButton* OkButton() const { return FOkButton; }

 private:
  // One panel's widgets. The pointers are children in Qt's parent tree, while Grid is held by
  // value and lent by reference to Channels.
  struct TSide {
    QGroupBox* SourceGroup = nullptr;
    QComboBox* Source = nullptr;
    QFrame* Strip = nullptr;
    QButtonGroup* Kinds = nullptr;
    // Indexed by the kind ids 0..3.
    std::array<QRadioButton*, 4> KindRadios{};
    QWidget* ChannelPanel = nullptr;
    TQV_ChannelGrid Grid;
    TQV_Channels* Channels = nullptr;
    QGroupBox* QdmModes = nullptr;
    QGroupBox* GtvModes = nullptr;
    // One group spans QdmModes and GtvModes, so at most one mode per side is checked.
    QButtonGroup* Modes = nullptr;
    // Slots for mode numbers that have no radio stay nullptr.
    std::array<QRadioButton*, kModeSlots> ModeRadios{};
  };

  QWidget* BuildSide(int side);
  QGroupBox* BuildSourceGroup(int side);
  QWidget* BuildChannelPanel(int side);
  QGroupBox* BuildQdmModes(int side);
  QGroupBox* BuildGtvModes(int side);
  QRadioButton* AddModeRadio(int side, QVBoxLayout* layout, int mode, const char* caption);

  void FillSources();
  void SourceChanged(int side);
  void KindChanged(int side);
  void DoubleChanged();
  void UpdateKindChoices(int side);
  void LoadChannels(int side);
  void UpdateModeChoices(int side);
  void EnsureModeChecked(int side);
  void SetAllChannels(int side, bool value);
  void ApplyChannelString(int side, const std::string& channels);
  void UpdateOkButton();
  void SelectSession(int side, const std::shared_ptr<TSessionItem>& session);
  void SelectKind(int side, int kind);

  std::shared_ptr<TQVSessionItem> SideCounterSession(int side) const;
  std::shared_ptr<TSessionItem> SideSession(int side) const;
  int SideKind(int side) const;
  int SideMode(int side) const;
  bool SideVirtual(int side) const;
  bool SideHasChannel(int side) const;

  // Counter sessions only, listed in this order in both source combos.
  std::vector<std::shared_ptr<TQVSessionItem>> FSessions;
  IUiFeedback* FFeedback;
  std::array<TSide, 2> FSides;
  QRadioButton* FStandard = nullptr;
  QRadioButton* FDouble = nullptr;
  TWindowTitleBox* FTitleBox = nullptr;
  QCheckBox* FAdjust256 = nullptr;
  QPushButton* FOkButton = nullptr;
};

}  // namespace zyn
