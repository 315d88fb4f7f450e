#include "app/ZYN_Sync.h"

#include <array>

#include "app/App_Sessions.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::array<std::string_view, 21> kSyncKindNames = {"DataReset",
                                                             "DataResetGTV",
                                                             "ChannelCount",
                                                             "GTVChannels",
                                                             "FDICards",
                                                             "RateIndex",
                                                             "Mode",
                                                             "Scrambler",
                                                             "PhaseDiffReset",
                                                             "ReSync",
                                                             "QDM only",
                                                             "GTV only",
                                                             "GTV Calibration",
                                                             "Peer",
                                                             "WBR Data",
                                                             "Clock Precedence",
                                                             "PLL State",
                                                             "Operating Mode",
                                                             "GTV MasterClock",
                                                             "PPI",
                                                             "Devices"};

}  // namespace

std::string_view SyncKindName(int what) {
  if (what < skDataReset || what > skDevices) return {};
  return kSyncKindNames[static_cast<std::size_t>(what - skDataReset)];
}

std::string TMainSyncData::ToString() const {
  std::string text = "TMainSyncData ";
  const std::string_view name = SyncKindName(What);
  text += name.empty() ? "Unknown what=" + std::to_string(What) : std::string(name);
  text += " Code=" + std::to_string(Code) + ", aInt=" + std::to_string(aInt) + ", " + Text +
          ", Sender=";
  if (const auto sender = Sender.lock()) {
    text += "Session " + std::to_string(sender->Index()) + "/" +
            std::string(BoolText(sender->IsCopy()));
  } else {
    text += "nil";
  }
  return text;
}

}  // namespace zyn
