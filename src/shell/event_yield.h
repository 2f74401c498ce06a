#pragma once

#include <functional>

namespace shell {

// Lets the window repaint and take input in the middle of long work. Handing
// the events over costs little, but not nothing, so it happens at most once
// every `everyMs` milliseconds, however often the work calls.
std::function<void()> EventYield(int everyMs);

}  // namespace shell
