#pragma once
// Work for the UI thread from code below the host: the host registers its dispatch queue once it
// exists and withdraws it before it goes; a step posted while none is registered is dropped.
#include <functional>

namespace qm::uiTask {

using poster = std::function<void(std::function<void()>)>;

// Set by the host on the UI thread; an empty poster withdraws it.
void registerPoster(poster post);
// Callable from any thread: false when the step was dropped.
bool post(std::function<void()> step);

}  // namespace qm::uiTask
