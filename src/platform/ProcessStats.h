#pragma once

namespace zyn {

// This process's figures from /proc; a figure that cannot be read is NaN.
struct TProcessStats {
  double ResidentMemoryBytes;
  double CpuSeconds;
  // Seconds since the Unix epoch.
  double StartTimeSeconds;
};

TProcessStats ReadProcessStats();

}  // namespace zyn
