#pragma once
// Loopback ports and server processes for the test servers that the tests start themselves.

#include <chrono>

class QProcess;

namespace pelinor::test {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel picks it).
int FreeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port; false after the timeout (that of
// a quiet machine, scaled to this one: ScaledMs).
bool WaitForLoopbackPort(int port, std::chrono::milliseconds timeout);

// Ends a server process: asks it to terminate, kills it when it has not ended within 10 s.
void StopServerProcess(QProcess& process);

}  // namespace pelinor::test
