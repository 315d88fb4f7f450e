#pragma once

#include <array>

#include "logging/App_LogDefinition.h"
#include "logging/LogTypes.h"
#include "logging/SamplerSessionInfo.h"

namespace zyn {

// The columns one part writes into its file, fixed when the file opens so that every line of a
// file has the width of its header.
struct TPartLayout {
  bool HasSession = false;
  // A counter session that is no GTV session has the sync column.
  bool SyncColumn = false;
  // Slot 0 of the part's blocks begins with the sync character.
  bool SyncCharacter = false;
  bool GTVSession = false;
  bool Sensor = false;
  // FDI cards of the session; a virtual part has none (its slot 5 holds values).
  int FDICount = 0;
  // Channel counts per TLogChannelKind.
  std::array<int, 3> Channels{};
};

TPartLayout MakePartLayout(const TSimpleLogDefinition& part, const TSamplerSessionInfo* session);

// The channel list a column kind means for a part of this layout.
TSamplerChannelKind ChannelKindOf(TLogChannelKind kind, const TPartLayout& layout);

// One column type of a part as the walk below meets it.
struct TColumnType {
  int Type;
  std::string_view Caption;
  int Width;
  int Slot;
  TLogChannelKind Kind;
};

// Walks the columns of one part in file order: the sync column, the FDI cards switched on,
// then per log type in ascending bit order the channels switched on. The visitor gets
// SyncColumn(), FDIColumn(card), ColumnlessType() (ADEV, which has no columns),
// Channel(type, channel) and TypeEnd(type).
template <class Visitor>
void ForEachColumn(const TSimpleLogDefinition& part, const TPartLayout& layout, Visitor& visitor) {
  if (!layout.HasSession) return;
  if (layout.SyncColumn) visitor.SyncColumn();
  for (int card = 1; card <= layout.FDICount; ++card) {
    if (part.FEnabled.Get(TLogEnabledArray::kFDIRow, card)) visitor.FDIColumn(card);
  }
  for (int type = 0; type < 32; ++type) {
    if (!part.GetHasLogType(type)) continue;
    TColumnType column{type, LogColumnCaption(type), LogColumnWidth(type, layout.GTVSession), 0,
                       TLogChannelKind::Own};
    if (layout.Sensor) {
      if (type != ltPhase) continue;
      column.Caption = kSensorLogCaption;
      column.Width = kSensorColumnWidth;
    } else if (const TLogTypeRow* row = FindLogType(type)) {
      column.Slot = row->Slot;
      column.Kind = row->Channels;
    }
    if (column.Width == 0) {
      if (type == ltADEV || type == ltVirtualADEV) visitor.ColumnlessType();
      continue;
    }
    const int channels = layout.Channels[static_cast<std::size_t>(column.Kind)];
    for (int channel = 1; channel <= channels; ++channel) {
      if (part.FEnabled.Get(TLogEnabledArray::kChannelRow, channel)) {
        visitor.Channel(column, channel);
      }
    }
    visitor.TypeEnd(column);
  }
}

}  // namespace zyn
