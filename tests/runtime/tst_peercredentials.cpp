// Peer credentials of real local sockets: both ends see this process's uid; a socket without a
// descriptor has none.

#include "runtime/peercredentials.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

class TestPeerCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothEnds();
};

void TestPeerCredentials::bothEnds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QLocalServer server;
    // The short name helps to keep the path within the small length limit of Unix socket
    // addresses, as the temporary directory already takes part of it.
    QVERIFY(server.listen(dir.filePath(u"s.sock"_s)));

    QLocalSocket client;
    QVERIFY(!zorta::peerUid(&client).has_value());
    QVERIFY(!zorta::peerUid(nullptr).has_value());
    client.connectToServer(server.fullServerName());
    QVERIFY(client.waitForConnected(5000));
    // No event loop runs here, so this call has to accept the connection; without it
    // nextPendingConnection() would return null. The accepted socket belongs to the server and
    // must not be deleted here.
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);

    QCOMPARE(zorta::peerUid(&client), std::optional<qint64>(qint64(::getuid())));
    QCOMPARE(zorta::peerUid(accepted), std::optional<qint64>(qint64(::getuid())));
}

QTEST_GUILESS_MAIN(TestPeerCredentials)
#include "tst_peercredentials.moc"
