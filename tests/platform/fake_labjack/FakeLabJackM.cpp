// A stand-in for the LabJack library: T4 modules at 192.168.1.20 and 10.0.0.7 on the network and
// serial number 440012345 on USB. Other device types fail: type 7 with error 1227, type 9 with a
// count beyond the list size. Opening any module gives handle 1; reads answer from a register
// table the test sets through the FakeLJM_ controls (FakeLJMControls.h). Built a second time
// without LJM_eReadName.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/LabJackApi.h"

namespace {

constexpr int kT4 = 4;
// Asking for this type reports 500 devices, more than kListSize, and leaves the arrays unwritten.
constexpr int kOverfullType = 9;
// Caps how many entries ListAll writes. kModules has three, so the cap is never reached here.
constexpr int kListSize = 128;
constexpr int kNotFound = 1227;
constexpr int kInvalidHandle = 1224;
constexpr int kRegisters = 64;
constexpr int kHandle = 1;

struct TModule {
  int ConnectionType;
  int SerialNumber;
  int Address;
};

// Each address is an IPv4 address packed into an int, with 0 for the USB module.
constexpr TModule kModules[] = {
    {3, 440010001, static_cast<int>(0xC0A80114u)},  // 192.168.1.20
    {1, 440012345, 0},
    {3, 440010002, 0x0A000007},  // 10.0.0.7
};

// Holds all mutable state behind the library functions and the test controls, guarded by Lock.
// Released wakes reads parked while Blocking is set, and Blocked counts them.
struct TFakeState {
  TFakeState() {
    // Register i starts at (i + 1) / 10, so register 0 reads 0.1 and register 6 reads 0.7.
    for (int i = 0; i < kRegisters; ++i) Registers[i] = (i + 1) / 10.0;
  }

  std::mutex Lock;
  std::condition_variable Released;
  double Registers[kRegisters] = {};
  int OpenFailure = 0;
  int ReadFailure = 0;
  int ReadFailureAddress = 0;
  int CloseFailure = 0;
  bool Blocking = false;
  int Blocked = 0;
  int LastDeviceType = -1;
  int LastConnectionType = -1;
  // Holds at most 255 characters plus the terminator; snprintf cuts longer identifiers.
  char LastIdentifier[256] = {};
  int Opens = 0;
  int Closes = 0;
  int Reads = 0;
  int LastFrames = 0;
  int LastAddress = -1;
  int LastType = -1;
};

TFakeState& State() {
  // One instance serves the whole process; it is built on first use and shared by every call.
  static TFakeState state;
  return state;
}

}  // namespace

extern "C" {

int LJM_ListAll(int deviceType, int, int* numFound, int* deviceTypes, int* connectionTypes,
                int* serialNumbers, int* addresses) {
  if (deviceType == kOverfullType) {
    *numFound = 500;
    return 0;
  }
  // Only type 4 is listed; any other type gets a count of 0 and kNotFound.
  if (deviceType != kT4) {
    *numFound = 0;
    return kNotFound;
  }
  int count = 0;
  for (const TModule& module : kModules) {
    if (count == kListSize) break;
    deviceTypes[count] = kT4;
    connectionTypes[count] = module.ConnectionType;
    serialNumbers[count] = module.SerialNumber;
    addresses[count] = module.Address;
    ++count;
  }
  *numFound = count;
  return 0;
}

int LJM_Open(int deviceType, int connectionType, const char* identifier, int* handle) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  // Counts the call and records its arguments before any configured failure is returned. On
  // failure, handle is left untouched.
  ++state.Opens;
  state.LastDeviceType = deviceType;
  state.LastConnectionType = connectionType;
  std::snprintf(state.LastIdentifier, sizeof state.LastIdentifier, "%s", identifier);
  if (state.OpenFailure != 0) return state.OpenFailure;
  *handle = kHandle;
  return 0;
}

int LJM_Close(int handle) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  ++state.Closes;
  // A configured close failure takes precedence over the handle check; any handle other than 1
  // gives kInvalidHandle.
  if (state.CloseFailure != 0) return state.CloseFailure;
  return handle == kHandle ? 0 : kInvalidHandle;
}

int LJM_eReadAddresses(int handle, int numFrames, const int* addresses, const int* types,
                       double* values, int* errorAddress) {
  TFakeState& state = State();
  std::unique_lock lock(state.Lock);
  // Counted as blocked before the wait, so BlockedReads shows parked reads. When Blocking is off
  // the wait passes at once.
  ++state.Blocked;
  state.Released.wait(lock, [&state] { return !state.Blocking; });
  --state.Blocked;
  ++state.Reads;
  // The call details are recorded before the handle and failure checks, so failed reads still show
  // in Counts and LastRead.
  state.LastFrames = numFrames;
  // LastType becomes -1 when there are no frames or when any frame's type differs from the first.
  state.LastType = numFrames > 0 ? types[0] : -1;
  for (int i = 0; i < numFrames; ++i) {
    if (types[i] != state.LastType) state.LastType = -1;
    state.LastAddress = addresses[i];
  }
  if (handle != kHandle) return kInvalidHandle;
  // A configured failure sets errorAddress and returns without writing any values.
  if (state.ReadFailure != 0) {
    *errorAddress = state.ReadFailureAddress;
    return state.ReadFailure;
  }
  for (int i = 0; i < numFrames; ++i) {
    const int address = addresses[i];
    // Addresses outside 0..63 read as 0.0; for example, addresses {4, 100} give values {0.5, 0.0}.
    values[i] = address >= 0 && address < kRegisters ? state.Registers[address] : 0.0;
  }
  return 0;
}

int LJM_eReadAddress(int handle, int address, int type, double* value) {
  int errorAddress = 0;
  // The error address of a one-frame read is discarded.
  return LJM_eReadAddresses(handle, 1, &address, &type, value, &errorAddress);
}

#ifndef ZYN_FAKE_LJM_WITHOUT_READ_NAME
int LJM_eReadName(int handle, const char* name, double* value) {
  // Only the analogue inputs "AIN0".."AIN7" are known.
  if (std::strncmp(name, "AIN", 3) != 0 || name[3] < '0' || name[3] > '7' || name[4] != '\0') {
    return kNotFound;
  }
  // Channel n maps to register 2n, read as Float32, so "AIN3" reads register 6.
  return LJM_eReadAddress(handle, 2 * (name[3] - '0'), zyn::kLJM_Float32, value);
}
#endif

void LJM_ErrorToString(int code, char* text) {
  const char* name = "LJME_UNKNOWN";
  if (code == kNotFound) name = "LJME_DEVICE_NOT_FOUND";
  if (code == kInvalidHandle) name = "LJME_INVALID_HANDLE";
  // The caller's buffer has to hold the longest name plus its terminator.
  std::strcpy(text, name);
}

void FakeLJM_Reset() {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  for (int i = 0; i < kRegisters; ++i) state.Registers[i] = (i + 1) / 10.0;
  // Blocked is not reset, because parked reads decrement it themselves when released.
  state.OpenFailure = state.ReadFailure = state.ReadFailureAddress = state.CloseFailure = 0;
  state.Blocking = false;
  state.Opens = state.Closes = state.Reads = 0;
  state.LastDeviceType = state.LastConnectionType = -1;
  state.LastIdentifier[0] = '\0';
  state.LastFrames = 0;
  state.LastAddress = state.LastType = -1;
  // Blocking is now false, so this releases every parked read.
  state.Released.notify_all();
}

void FakeLJM_SetValue(int channel, double value) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  // Channel n sets register 2n. Negative channels and channels from 32 up are ignored, since 2 x
  // 32 reaches kRegisters.
  if (channel >= 0 && 2 * channel < kRegisters) state.Registers[2 * channel] = value;
}

void FakeLJM_FailOpen(int code) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  state.OpenFailure = code;
}

void FakeLJM_FailReads(int code, int errorAddress) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  state.ReadFailure = code;
  state.ReadFailureAddress = errorAddress;
}

void FakeLJM_FailClose(int code) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  state.CloseFailure = code;
}

void FakeLJM_BlockReads(int on) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  // Any nonzero value turns blocking on. notify_all lets parked reads recheck the flag and
  // continue once it is off.
  state.Blocking = on != 0;
  state.Released.notify_all();
}

int FakeLJM_BlockedReads() {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  return state.Blocked;
}

void FakeLJM_LastOpen(int* deviceType, int* connectionType, char* identifier) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  *deviceType = state.LastDeviceType;
  *connectionType = state.LastConnectionType;
  // Copies up to 256 bytes, so the caller's buffer must hold 256.
  std::snprintf(identifier, sizeof state.LastIdentifier, "%s", state.LastIdentifier);
}

void FakeLJM_Counts(int* opens, int* closes, int* reads) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  *opens = state.Opens;
  *closes = state.Closes;
  *reads = state.Reads;
}

void FakeLJM_LastRead(int* frames, int* lastAddress, int* type) {
  TFakeState& state = State();
  std::lock_guard lock(state.Lock);
  *frames = state.LastFrames;
  *lastAddress = state.LastAddress;
  *type = state.LastType;
}

}  // extern "C"
