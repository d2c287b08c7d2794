#pragma once

#include <vector>

#include "engine/zuvEvent.h"
#include "engine/zuvServer.h"

// Recording stand-ins for what a resource manager calls of the engine: event delivery,
// the aggregator's push request and the request server's registration. A test links
// zuv_engine_fakes, which brings the engine's other objects in as an archive behind it.
namespace zuvtest {

std::vector<zuvEvent> events();
void clearEvents();
int pushRequests();
// The test-event handler registered for a handler type, or null.
ZUVServer::TestEventHandler testEventHandler(int type);
// Puts the simulated host's tools first on PATH (threaded tests do not get the
// runner's environment).
void useSimulatedTools();

} // namespace zuvtest
