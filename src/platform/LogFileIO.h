#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyn {

// File primitives for files that grow line by line. Errors are errno values, 0 is success.

struct TCreatedFile {
  int Handle = -1;
  int Error = 0;
};

// Creates a new file for appending; EEXIST when the name is taken. Others may read it.
TCreatedFile CreateFileExclusive(const std::string& name);
// Hands all bytes to the system, in one write() unless the system takes fewer.
int AppendToFile(int handle, std::string_view bytes);
int TruncateFile(int handle, std::int64_t size);
int CloseFileHandle(int handle);
int RemoveFile(const std::string& name);
bool PathExists(const std::string& name);
// Creates the folder and its missing parents.
int CreateFolders(const std::string& folder);

// The mount points of the system, from the kernel's list.
std::vector<std::string> MountPoints();
// The longest mount point that holds `path` (made absolute); "/" when none is known.
std::string MountPointOf(const std::string& path, const std::vector<std::string>& mountPoints);

}  // namespace zyn
