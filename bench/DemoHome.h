#pragma once

// A program folder for the benchmarks whose settings file holds simulated counters at their
// fastest rate with 24 channels.

#include <filesystem>
#include <fstream>
#include <string>

#include "app/App_Sessions.h"

namespace zyn::bench {

// The simulator's fastest rate (1 ms) and its 24-channel setting.
inline constexpr int kDemoRate1ms = 0;
inline constexpr int kDemoChannels24 = 0;

// A fresh folder `name` under the temporary folder with "ZYN_App.ini": `sessions` "DemoData"
// sources at 1 ms with 24 channels, then `extraKeys` (whole CR LF lines).
inline std::filesystem::path WriteDemoHome(const std::string& name, int sessions,
                                           const std::string& extraKeys = {}) {
  const auto home = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::ofstream settings(home / "ZYN_App.ini", std::ios::binary);
  settings << "INI_Version=6\r\nSessionCount=" << sessions << "\r\n";
  for (int i = 0; i < sessions; ++i) {
    const std::string prefix = "Session_" + std::to_string(i) + "_";
    settings << prefix << "OpenString=DemoData\r\n"
             << prefix << "ConnectionType=" << static_cast<int>(ctDemoNone) << "\r\n"
             << prefix << "DemoRate=" << kDemoRate1ms << "\r\n"
             << prefix << "DemoChannels=" << kDemoChannels24 << "\r\n";
  }
  settings << extraKeys;
  return home;
}

}  // namespace zyn::bench
