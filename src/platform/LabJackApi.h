#pragma once

// The calls of the LabJack library (LJM) this program uses, as its public documentation states
// them; shared by the loader and the test stand-in.

namespace zyn {

// The library's error code for success.
inline constexpr int kLJM_NoError = 0;
// The register type of a 32-bit float.
inline constexpr int kLJM_Float32 = 3;
// The library writes at most this many bytes of an error text, its terminating zero included.
inline constexpr int kLJM_MaxErrorText = 256;

extern "C" {
using LJM_ListAllFn = int (*)(int deviceType, int connectionType, int* numFound, int* deviceTypes,
                              int* connectionTypes, int* serialNumbers, int* ipAddresses);
using LJM_OpenFn = int (*)(int deviceType, int connectionType, const char* identifier, int* handle);
using LJM_CloseFn = int (*)(int handle);
using LJM_eReadAddressFn = int (*)(int handle, int address, int type, double* value);
using LJM_eReadAddressesFn = int (*)(int handle, int numFrames, const int* addresses,
                                     const int* types, double* values, int* errorAddress);
using LJM_eReadNameFn = int (*)(int handle, const char* name, double* value);
using LJM_ErrorToStringFn = void (*)(int errorCode, char* errorText);
}

}  // namespace zyn
