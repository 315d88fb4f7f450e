#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "data/App_VirtAllanData.h"
#include "data/QV_ChannelGrid.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace zyn {

class TWindowTitleBox;

class IUiFeedback;
class TQVSessionItem;
class TQV_Channels;
class TSessionItem;

// The kinds of text window the dialog chooses between.
enum TTextViewType : int {
  tvtQDMStandard = 0,
  tvtQDMVirtual,
  tvtQDMRaw,
  tvtQDMAllan,
  tvtQDMAllanVirtual,
  tvtGTVStandard,
  tvtGTVVirtual,
  tvtSensor,
};
inline constexpr int kTextViewTypeCount = 8;

// What an existing text window shows, to preset the dialog with.
struct TTextViewChoice {
  std::shared_ptr<TSessionItem> Session;
  TTextViewType Type = tvtQDMStandard;
  // One entry per column of the window's kind (6, 4, 19 or 1).
  std::vector<bool> Columns;
  // 24 characters "1"/"0"; empty keeps the flags of the session's channel table.
  std::string Channels;
  // Empty for the automatic title.
  std::string WindowTitle;
  TAllanMode AllanMode = amFreq;
  // Shown instead of the source list.
  std::string Caption;
};

// Chooses source, kind, columns and channels of a new text window ("New Text Window") or the
// columns and channels of an existing one ("Select Columns and Channels for Display"). "Ok" is
// enabled only while a column (raw and sensor windows have theirs) and a channel are chosen.
class TFormTextViewSelection final : public QDialog {
 public:
  static constexpr int kQdmColumns = 6;
  static constexpr int kGtvColumns = 4;
  static constexpr int kTauColumns = TVirtAllanData::kTauCount;

  TFormTextViewSelection(QWidget* parent, std::vector<std::shared_ptr<TSessionItem>> sessions,
                         bool expertMode, IUiFeedback* feedback);
  ~TFormTextViewSelection() override;
  TFormTextViewSelection(const TFormTextViewSelection&) = delete;
  TFormTextViewSelection& operator=(const TFormTextViewSelection&) = delete;

  // Presets the dialog with an existing window: source and type stay as they are.
  void SetViewSettings(const TTextViewChoice& choice);

  std::shared_ptr<TSessionItem> Session() const;
  TTextViewType Type() const;
  bool IsTypeQDMStandard() const { return Type() == tvtQDMStandard; }
  bool IsTypeQDMVirtual() const { return Type() == tvtQDMVirtual; }
  bool IsTypeQDMRaw() const { return Type() == tvtQDMRaw; }
  bool IsTypeQDMAllan() const { return Type() == tvtQDMAllan; }
  bool IsTypeQDMAllanVirtual() const { return Type() == tvtQDMAllanVirtual; }
  bool IsTypeGTVStandard() const { return Type() == tvtGTVStandard; }
  bool IsTypeGTVVirtual() const { return Type() == tvtGTVVirtual; }
  bool IsTypeSensor() const { return Type() == tvtSensor; }
  // 6, 4, 19 or 1 entries, by type.
  std::vector<bool> ColumnChecked() const;
  std::string ChannelEnabledString() const;
  std::string WindowTitle() const;
  TAllanMode AllanMode() const;

  TQV_ChannelGrid& ChannelGrid() { return FGrid; }
  QPushButton* OkButton() const { return FOkButton; }

 private:
  QGroupBox* BuildSourceGroup();
  QGroupBox* BuildKindGroup();
  QGroupBox* BuildQdmTypeGroup();
  QGroupBox* BuildGtvTypeGroup();
  QGroupBox* BuildColumnGroup();
  QGroupBox* BuildTauGroup();
  QGroupBox* BuildChannelGroup();
  QCheckBox* AddColumnBox(QWidget* parent, const QString& caption, const QString& name);

  void SourceChanged();
  void KindChanged();
  void TypeChanged();
  void UpdateKindChoices();
  void UpdateTypeChoices();
  void UpdateColumnChoices();
  void UpdateTauCaptions();
  void UpdateAllanModeChoices();
  void LoadChannels();
  void UpdateVisibleGroups();
  void UpdateOkButton();
  void SetAllChannels(bool value);
  void SetAllTaus(bool value);
  void ApplyColumns(const std::vector<bool>& columns);
  void SelectType(TTextViewType type);

  std::shared_ptr<TSessionItem> ListedSession() const;
  std::shared_ptr<TQVSessionItem> CounterSession() const;
  bool IsGtvKind() const;
  bool HasColumnChosen() const;
  bool HasChannelChosen() const;

  std::vector<std::shared_ptr<TSessionItem>> FSessions;
  bool FExpertMode;
  IUiFeedback* FFeedback;
  // An existing window: its session, type fixed.
  std::shared_ptr<TSessionItem> FFixedSession;
  TQV_ChannelGrid FGrid;
  QGroupBox* FSourceGroup = nullptr;
  QListWidget* FSources = nullptr;
  QLabel* FCaption = nullptr;
  QGroupBox* FKindGroup = nullptr;
  QRadioButton* FKindQdm = nullptr;
  QRadioButton* FKindGtv = nullptr;
  QGroupBox* FQdmTypeGroup = nullptr;
  QButtonGroup* FQdmTypes = nullptr;
  std::array<QRadioButton*, 5> FQdmTypeRadios{};
  QGroupBox* FGtvTypeGroup = nullptr;
  QButtonGroup* FGtvTypes = nullptr;
  std::array<QRadioButton*, 2> FGtvTypeRadios{};
  QGroupBox* FColumnGroup = nullptr;
  std::array<QCheckBox*, kQdmColumns> FQdmColumns{};
  std::array<QCheckBox*, kGtvColumns> FGtvColumns{};
  QGroupBox* FTauGroup = nullptr;
  std::array<QCheckBox*, kTauColumns> FTauColumns{};
  QButtonGroup* FAllanModes = nullptr;
  QGroupBox* FChannelGroup = nullptr;
  TQV_Channels* FChannels = nullptr;
  TWindowTitleBox* FTitleBox = nullptr;
  QPushButton* FOkButton = nullptr;
};

}  // namespace zyn
