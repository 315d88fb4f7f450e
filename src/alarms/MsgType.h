#pragma once

namespace zyn {

// The kind of a message of the main window's message list.
enum class TMsgType { mtError = 0, mtWarning = 1, mtInfo = 2 };

}  // namespace zyn
