#pragma once

// Processor time of the calling thread, for the tests that hold work on the GUI thread to a bound
// that a loaded machine's waits for the processor do not count against.

#include <ctime>

namespace zorta::test {

// Processor time this thread has used, in milliseconds.
inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

} // namespace zorta::test
