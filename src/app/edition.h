#pragma once
namespace qm {
// The edition's shutdown hook, run once on the way out of a started program.
void steamShutdown();
}
