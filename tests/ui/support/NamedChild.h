#pragma once

#include <QWidget>
#include <stdexcept>
#include <string>

namespace zyn::test {

// The child widget of that object name and type; a missing one ends the test with its name.
template <typename TWidget>
TWidget& NamedChild(const QWidget& root, const char* name) {
  auto* widget = root.findChild<TWidget*>(name);
  if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + name);
  return *widget;
}

}  // namespace zyn::test
