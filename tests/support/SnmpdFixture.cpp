/*
 * Starts a private snmpd for tests. The constructor writes a values file, a pass script and a
 * configuration into the temporary folder, spawns snmpd in the foreground and polls it with GET
 * requests until it answers. SetObjects and SetObject rewrite only the values file, and the
 * running agent picks up the change on its next GET through the pass script. Pause, Resume and
 * Stop act on the kept process id; Stop also runs on a failed start and in the destructor.
 */
#include "support/SnmpdFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/SnmpClient.h"
#include "support/BackgroundProgram.h"

extern char** environ;

namespace zyn::test {

namespace {

constexpr const char* kSnmpdProgram = "/usr/sbin/snmpd";
constexpr auto kSnmpdStartLimit = std::chrono::seconds(10);
constexpr auto kSnmpdStopGrace = std::chrono::seconds(5);

// The agent's pass protocol: "-g OID" prints the object's OID, type and value on three lines,
// or nothing for a missing one. Walks and writes are not served.
std::string SnmpdPassScript(const std::string& valuesFile) {
  // The script exits silently unless called with -g. awk prints the matching line's OID and type,
  // then strips those two fields so that a value containing spaces is printed whole as the third
  // line.
  return "[ \"$1\" = \"-g\" ] || exit 0\n"
         "exec awk -v oid=\"$2\" '$1 == oid { print $1; print $2; "
         "sub(/^[^ ]+ [^ ]+ /, \"\"); print; exit }' '" +
         valuesFile + "'\n";
}

std::string SnmpdValuesText(const std::vector<TSnmpdObject>& objects) {
  std::string text;
  for (const auto& object : objects) {
    // Each OID gets a leading dot so that its first field matches the dotted OID the pass script
    // receives as $2.
    text += "." + object.Oid + " " + object.Type + " " + object.Value + "\n";
  }
  return text;
}

}  // namespace

SnmpdFixture::SnmpdFixture(std::string community)
    : FCommunity(std::move(community)), FObjects(DefaultSensorObjects()) {
  // Without the executable nothing is written or spawned: FPort stays 0 and FReady stays false.
  if (access(kSnmpdProgram, X_OK) != 0) {
    FError = std::string(kSnmpdProgram) +
             " is missing: install the package snmpd (scripts/install-deps.sh)";
    return;
  }
  FPort = FreeLoopbackUdpPort();
  // The configuration must exist before Spawn, since snmpd reads it at start.
  WriteConfiguration();
  FReady = Spawn() && WaitUntilAnswering();
  // After a failed wait this kills the spawned agent; after a failed spawn FPid is -1 and Stop
  // does nothing.
  if (!FReady) Stop();
}

SnmpdFixture::~SnmpdFixture() {
  Stop();
}

std::vector<TSnmpdObject> SnmpdFixture::DefaultSensorObjects() {
  const char* const tenths[] = {"123", "124", "235", "245", "456", "467"};
  std::vector<TSnmpdObject> objects;
  // The tenths table and the OID table are walked with one index, so both must keep six entries in
  // the same channel order.
  for (std::size_t channel = 0; channel < std::size(kSensorModuleChannelOids); ++channel) {
    objects.push_back({kSensorModuleChannelOids[channel], "integer", tenths[channel]});
  }
  objects.push_back({kSensorModuleUnitOid, "integer", "0"});
  return objects;
}

void SnmpdFixture::SetObjects(const std::vector<TSnmpdObject>& objects) {
  FObjects = objects;
  // Written aside and renamed, so the pass script never reads half a file.
  const std::string next = FFolder.File("values.next");
  WriteFileBytes(next, SnmpdValuesText(FObjects));
  std::filesystem::rename(next, FFolder.File("values"));
}

void SnmpdFixture::SetObject(const TSnmpdObject& object) {
  std::vector<TSnmpdObject> objects = FObjects;
  bool replaced = false;
  // Every entry with the same OID is overwritten, duplicates included; the new object is appended
  // only when none matched.
  for (auto& existing : objects) {
    if (existing.Oid == object.Oid) {
      existing = object;
      replaced = true;
    }
  }
  if (!replaced) objects.push_back(object);
  SetObjects(objects);
}

void SnmpdFixture::WriteConfiguration() {
  SetObjects(FObjects);
  WriteFileBytes(FFolder.File("pass.sh"), SnmpdPassScript(FFolder.File("values")));
  WriteFileBytes(FFolder.File("snmpd.conf"),
                 "agentAddress udp:127.0.0.1:" + std::to_string(FPort) + "\n" + "rocommunity " +
                     FCommunity + " 127.0.0.1\n" + "pass .1.3.6.1.4.1.38783.3 /bin/sh " +
                     FFolder.File("pass.sh") + "\n" + "[snmp] persistentDir " +
                     FFolder.Path().string() + "\n");
}

bool SnmpdFixture::Spawn() {
  // -f keeps snmpd in the foreground, so FPid stays the agent's own process for kill and waitpid.
  // -C skips the default configuration files, and -M with -m "" keep MIB loading out of the start.
  const std::vector<std::string> argv{kSnmpdProgram,
                                      "-f",
                                      "-C",
                                      "-c",
                                      FFolder.File("snmpd.conf"),
                                      "-Lf",
                                      FFolder.File("snmpd.log"),
                                      "-M",
                                      FFolder.File("no-mibs"),
                                      "-m",
                                      ""};
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers; argv owns the strings and outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string output = FFolder.File("snmpd.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // stderr is duplicated onto the opened stdout, so both streams land in snmpd.out for the start
  // error message.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int failed = posix_spawn(&FPid, kSnmpdProgram, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (failed != 0) {
    FPid = -1;
    FError = "Cannot start snmpd: error " + std::to_string(failed);
    return false;
  }
  return true;
}

bool SnmpdFixture::WaitUntilAnswering() {
  NetSnmpClient client;
  TSnmpGetRequest request;
  request.Address = "127.0.0.1";
  request.Port = FPort;
  request.Community = FCommunity;
  request.TimeoutMs = 200;
  request.Retries = 0;
  request.Oids = {kSensorModuleUnitOid};
  const auto deadline = std::chrono::steady_clock::now() + kSnmpdStartLimit;
  // The loop has no sleep of its own; each attempt is paced by the request's 200 ms time-out with
  // no retries.
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns the pid only once the child has exited. That reaps it, so FPid is cleared
    // and Stop will not signal it again.
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FError = "snmpd ended at start: " + ReadFileBytes(FFolder.File("snmpd.out")) +
               ReadFileBytes(FFolder.File("snmpd.log"));
      return false;
    }
    if (client.Get(request).Answered()) return true;
  }
  FError = "snmpd did not answer on port " + std::to_string(FPort) + ": " +
           ReadFileBytes(FFolder.File("snmpd.log"));
  return false;
}

void SnmpdFixture::Pause() {
  if (FPid > 0) kill(FPid, SIGSTOP);
}

void SnmpdFixture::Resume() {
  if (FPid > 0) kill(FPid, SIGCONT);
}

void SnmpdFixture::Stop() {
  if (FPid <= 0) return;
  // SIGCONT first, so that an agent frozen by Pause can act on SIGTERM.
  kill(FPid, SIGCONT);
  kill(FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kSnmpdStopGrace;
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child runs. After the grace period SIGKILL and a
  // blocking wait reap it. An error return also ends the loop.
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
  FReady = false;
}

}  // namespace zyn::test
