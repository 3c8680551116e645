#pragma once

namespace qm {

// True when another instance runs in this Windows session; it has then been asked to bring its
// window back. The first instance keeps the session's marker open until it ends.
[[nodiscard]] bool alreadyRunning();

}  // namespace qm
