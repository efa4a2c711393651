#include "platform/systemqueries.h"

#include <QTest>

using namespace zorta::platform;

class TestSystemQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void osKeyIsLinux();
};

void TestSystemQueries::osKeyIsLinux()
{
    QCOMPARE(osKey(), QStringLiteral("linux"));
}

QTEST_GUILESS_MAIN(TestSystemQueries)
#include "tst_systemqueries.moc"
