#pragma once

#include <functional>

namespace zyn {

// Runs `body` inside the window system's application object (on the offscreen platform unless
// QT_QPA_PLATFORM names another) and gives back its result: for programs that drive windows
// without a display, such as the benchmarks.
int RunInOffscreenApplication(int& argc, char** argv, const std::function<int()>& body);

// Lets the window events that are waiting run.
void ProcessWindowEvents();

}  // namespace zyn
