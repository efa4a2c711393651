#pragma once

namespace zorta::test {

// A TCP port on 127.0.0.1 that nobody listens on right now, for a child process to listen on
// later. It is taken below the kernel's ephemeral range: a port handed out by listening on port
// 0 comes from that range, where the parallel tests' own outgoing connections can take it again
// before the child binds it. Returns 0 when no port could be found.
int freeLocalPort();

} // namespace zorta::test
