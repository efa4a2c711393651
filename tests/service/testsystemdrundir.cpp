// Linked into the test build of the service in place of the production definition: the login
// markers are looked for under ZORTA_TEST_SYSTEMD_RUN_DIR, so a test can create and remove them
// without touching the machine's /run/systemd (which other tests may read at the same time).
#include "service/loginsession.h"

using namespace Qt::StringLiterals;

namespace zorta {

QString systemdRunDir()
{
    const QString dir = qEnvironmentVariable("ZORTA_TEST_SYSTEMD_RUN_DIR");
    return dir.isEmpty() ? u"/nonexistent/zorta-test-systemd"_s : dir;
}

} // namespace zorta
