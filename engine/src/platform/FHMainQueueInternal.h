// The engine's side of the main thread: how blocks reach it.
#pragma once

#include <functional>

// Posts `block` to the main thread: through the host's dispatcher when one is installed,
// otherwise onto the engine's run loop (FHRunLoop). Never runs `block` inside this call.
void FHPostToMainThread(std::function<void()> block);
