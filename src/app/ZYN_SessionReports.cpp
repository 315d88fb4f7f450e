#include "app/ZYN_Sessions.h"

namespace zyn {

// The evaluation of reports follows; until then a session hands the report thread nothing.
bool TQVSessionItem::GetReport() {
  return false;
}

}  // namespace zyn
