#pragma once

// Host names that resolve to 127.0.0.1 for this test process only: the process moves into a
// mount namespace of its own and sees a copy of /etc/hosts with the names added, while the
// machine's file stays untouched. Must run before the process starts any thread (namespaces
// are per thread; threads made later inherit the main thread's). Needs root; false otherwise.

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

namespace zorta::test {

inline bool mapHostsToLoopback(const QStringList &names)
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    QFile original(QStringLiteral("/etc/hosts"));
    QByteArray content = original.open(QIODevice::ReadOnly) ? original.readAll() : QByteArray();
    if (!content.isEmpty() && !content.endsWith('\n'))
        content.append('\n');
    content.append("127.0.0.1 " + names.join(u' ').toLatin1() + '\n');

    char path[] = "/tmp/zorta-test-hosts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    const bool written = write(fd, content.constData(), size_t(content.size())) == content.size();
    close(fd);
    const bool mounted = written && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    // The mount keeps the file's content alive; its name is no longer needed.
    unlink(path);
    return mounted;
}

} // namespace zorta::test
