#pragma once

#include <QDialog>
#include <functional>

#include "app/MemoryStateModel.h"
#include "platform/MemoryStats.h"

class QComboBox;
class QPushButton;
class QTableWidget;
class QTimer;

namespace zyn {

// "Memory State" (expert mode): the heap, the mapped blocks and both together, allocated and
// reserved, each with its smallest and largest value since the window was created. A value
// that fell since the previous refresh is green, one that rose red; a bound just reached is red.
class TMemoryForm : public QDialog {
  Q_OBJECT

 public:
  using TReadStats = std::function<TMemoryStats()>;

  static constexpr int kColumnAllocated = 0;
  static constexpr int kColumnAllocatedMin = 1;
  static constexpr int kColumnAllocatedMax = 2;
  static constexpr int kColumnReserved = 3;
  static constexpr int kColumnReservedMin = 4;
  static constexpr int kColumnReservedMax = 5;

  // `readStats` gives the memory manager's figures (the process's own by default).
  explicit TMemoryForm(QWidget* parent = nullptr, TReadStats readStats = ReadMemoryStats);

  // Takes a new sample and shows it.
  void Refresh();
  const TMemoryStateModel& Model() const { return FModel; }

 protected:
  // Opening the window shows the figures of now.
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void ChooseRefresh(int choice);
  void ShowRows();

  TReadStats FReadStats;
  TMemoryStateModel FModel;
  QTableWidget* FGrid = nullptr;
  QComboBox* FRefreshBox = nullptr;
  QPushButton* FRefreshButton = nullptr;
  QTimer* FTimer = nullptr;
};

}  // namespace zyn
