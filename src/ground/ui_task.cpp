#include "ground/ui_task.h"

#include <mutex>
#include <utility>

namespace qm::uiTask {
namespace {

struct registry {
  std::mutex lock;
  poster post;
};
// Never destroyed: a worker may still post while the process runs its exit.
registry& current() {
  static registry* r = new registry;
  return *r;
}

}  // namespace

void registerPoster(poster post) {
  registry& r = current();
  std::lock_guard<std::mutex> hold(r.lock);
  r.post = std::move(post);
}

bool post(std::function<void()> step) {
  registry& r = current();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.post) return false;
  r.post(std::move(step));
  return true;
}

}  // namespace qm::uiTask
