#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace zyn::test {

// One object the fixture's agent serves.
struct TSnmpdObject {
  // Numeric, without a leading dot.
  std::string Oid;
  // The agent's pass type: "integer", "gauge", "counter", "string", ...
  std::string Type;
  std::string Value;
};

// The network sensor module's objects: six channels and the temperature unit (0 = Celsius).
inline constexpr const char* kSensorModuleChannelOids[] = {
    "1.3.6.1.4.1.38783.3.7.0",  "1.3.6.1.4.1.38783.3.8.0",  "1.3.6.1.4.1.38783.3.9.0",
    "1.3.6.1.4.1.38783.3.11.0", "1.3.6.1.4.1.38783.3.10.0", "1.3.6.1.4.1.38783.3.12.0"};
inline constexpr const char* kSensorModuleUnitOid = "1.3.6.1.4.1.38783.3.15.0";

// Debian's snmpd on a free 127.0.0.1 UDP port with its own configuration in a temporary
// folder. A pass script serves the module's objects from a values file that SetObjects
// rewrites, so a running agent changes its answers at once. Without an installed snmpd the
// fixture is not Ready and Error says so: the test fails, it is not skipped.
class SnmpdFixture {
 public:
  explicit SnmpdFixture(std::string community = "public");
  ~SnmpdFixture();
  SnmpdFixture(const SnmpdFixture&) = delete;
  SnmpdFixture& operator=(const SnmpdFixture&) = delete;

  // The agent answers requests.
  bool Ready() const { return FReady; }
  const std::string& Error() const { return FError; }
  int Port() const { return FPort; }
  const std::string& Community() const { return FCommunity; }

  // The six channels 123, 124, 235, 245, 456, 467 (tenths) and the unit 0.
  static std::vector<TSnmpdObject> DefaultSensorObjects();
  // Replaces everything the agent serves; an object left out answers as missing.
  void SetObjects(const std::vector<TSnmpdObject>& objects);
  // Changes or adds one object.
  void SetObject(const TSnmpdObject& object);

  // Freezes and thaws the agent (SIGSTOP, SIGCONT): requests meanwhile go unanswered.
  void Pause();
  void Resume();
  void Stop();

 private:
  void WriteConfiguration();
  bool Spawn();
  bool WaitUntilAnswering();

  TempFolder FFolder;
  std::string FCommunity;
  std::vector<TSnmpdObject> FObjects;
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
  std::string FError;
};

}  // namespace zyn::test
