#pragma once

// A disk that is full at a given size, for the tests of what a failed write leaves behind: while a
// FileSizeLimit lives, every file this process writes ends at that many bytes, and a write past
// it writes what fits, or fails.

#include <QtGlobal>

#include <csignal>

#include <sys/resource.h>

namespace zorta::test {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        // A write past the limit would otherwise end the process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old = {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace zorta::test
