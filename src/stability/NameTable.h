#pragma once

#include <string_view>

#include "base/Text.h"

namespace zyn::stability {

// A value and the name a user writes for it.
template <typename T>
struct TNamed {
  std::string_view Name;
  T Value;
};

// The row of a table of named rows (a member Name) whose name matches in any letter case; null
// when none does.
template <typename Table>
const typename Table::value_type* FindByName(const Table& table, std::string_view name) {
  for (const auto& row : table) {
    if (EqualsNoCase(row.Name, name)) return &row;
  }
  return nullptr;
}

}  // namespace zyn::stability
