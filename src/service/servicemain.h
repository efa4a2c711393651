#pragma once

// The service program: without "--console" it prints its usage and exits 0; with it, it listens
// on "--pipe PATH" (else defaultPipePath()) and runs until SIGTERM, SIGINT or SIGHUP, then stops
// its cores and returns the event loop's code. Returns 2 when the socket cannot listen.

namespace zorta {

int serviceMain(int argc, char **argv);

} // namespace zorta
