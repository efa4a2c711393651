#include "app/localhost.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestLocalHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("local");
        const QStringList local = {"",
                                   ".",
                                   "localhost",
                                   "LOCALHOST.",
                                   "printer.localhost",
                                   "127.0.0.1",
                                   "127.9.9.9",
                                   "0.1.2.3",
                                   "10.1.2.3",
                                   "172.16.0.1",
                                   "172.31.255.255",
                                   "192.168.1.1",
                                   "100.64.0.1",
                                   "100.127.255.255",
                                   "169.254.1.1",
                                   "224.0.0.1",
                                   "239.1.2.3",
                                   "255.255.255.255",
                                   "::1",
                                   "::ffff:127.0.0.1",
                                   "::ffff:10.0.0.1",
                                   "fc00::1",
                                   "fd12::1",
                                   "fe80::1",
                                   "fec0::1",
                                   "ff02::1"};
        for (const QString &h : local)
            QTest::addRow("%s", qPrintable(h.isEmpty() ? u"(empty)"_s : h)) << h << true;
        const QStringList remote = {
            "example.com",    "localhost.example.com", "mylocalhost", "8.8.8.8",
            "172.32.0.1",     "100.128.0.1",           "2001:db8::1", "2606:4700::1111",
            "::ffff:8.8.8.8", "printer.local"};
        for (const QString &h : remote)
            QTest::addRow("%s", qPrintable(h)) << h << false;
    }

    void hosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, local);
        QCOMPARE(isLocalHost(host), local);
    }
};

QTEST_GUILESS_MAIN(TestLocalHost)

#include "tst_localhost.moc"
