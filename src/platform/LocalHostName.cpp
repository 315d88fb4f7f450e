/*
 * Asks gethostname for this computer's name; gives "localhost" when it fails or the name is empty.
 */
#include "platform/LocalHostName.h"

#include <unistd.h>

#include <climits>

namespace zyn {

std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace zyn
