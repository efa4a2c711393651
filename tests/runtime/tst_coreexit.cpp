// Exit diagnosis of a core: the message the user is told, and the TUN interface failure.

#include "runtime/coreexit.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// The expected texts are compared whole, so any rewording of the user's message has to be repeated
// here.
const QString kPortMessage =
    u"Локальный порт уже занят другой программой — измените порт в настройках"_s;
const QString kRightsMessage =
    u"Недостаточно прав для режима TUN — установите службу Zorta VPN в настройках"_s;

} // namespace

class TestCoreExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describeExit_data();
    void describeExit();
    void tunInterfaceError_data();
    void tunInterfaceError();
};

void TestCoreExit::describeExit_data()
{
    // The expected messages show the numbering: 0 is named sing-box and 1 is named xray.
    QTest::addColumn<int>("core");
    QTest::addColumn<QStringList>("tail");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // The phrase is in capitals here, so it has to be found whatever its case.
    QTest::addRow("older FATAL line wins over newer progress")
        << 0
        << QStringList{u"FATAL[0000] start service: listen tcp 127.0.0.1:2080: "
                       "bind: ADDRESS ALREADY IN USE"_s,
                       u"INFO[0001] still going"_s}
        << 1 << kPortMessage;
    QTest::addRow("empty tail") << 0 << QStringList() << 1
                                << u"Ядро sing-box завершилось (код 1)"_s;
    // Without an error line the newest line is quoted as it stands, with its two leading spaces
    // and the trailing one.
    QTest::addRow("no keyword: newest line is the detail")
        << 1 << QStringList{u"first"_s, u"  last words "_s} << 3
        << u"Ядро xray завершилось (код 3):   last words "_s;
    // Both "error" and "Failed" mark an error line; the later of the two is quoted and the "info"
    // line after them is passed over.
    QTest::addRow("newest of several error lines")
        << 1 << QStringList{u"error: old"_s, u"Failed to start: new"_s, u"info"_s} << 23
        << u"Ядро xray завершилось (код 23): Failed to start: new"_s;
    // Phrases are looked up only in the line chosen as the detail. The port phrase is in the
    // warning, the ERROR line is the detail, and so the generic message with the exit code is
    // expected.
    QTest::addRow("phrase outside the detail line is ignored")
        << 0 << QStringList{u"warn: address already in use, retrying"_s, u"ERROR decode config"_s}
        << 1 << u"Ядро sing-box завершилось (код 1): ERROR decode config"_s;
    // "error " is 6 characters and 494 follow, 500 in all; the cut at 300 leaves the 6 and 294
    // times "x".
    QTest::addRow("detail cut to 300 characters")
        << 0 << QStringList{u"error "_s + QString(494, QLatin1Char('x'))} << 2
        << u"Ядро sing-box завершилось (код 2): error "_s + QString(294, QLatin1Char('x'));
    // No error keyword is needed for a known phrase: this line becomes the detail by being the
    // newest.
    QTest::addRow("windows port phrase")
        << 1 << QStringList{u"Only one usage of each socket address is normally permitted"_s} << 1
        << kPortMessage;
    QTest::addRow("access is denied")
        << 0 << QStringList{u"FATAL Access is denied."_s} << 1 << kRightsMessage;
    // The line matches two causes, the failed interface and the missing rights. The rights message
    // must win, so the order in which the causes are tried matters.
    QTest::addRow("rights row before tun row")
        << 0
        << QStringList{u"FATAL[0000] start service: configure tun interface: "
                       "operation not permitted"_s}
        << 1 << kRightsMessage;
    QTest::addRow("tun interface")
        << 0 << QStringList{u"FATAL[0000] configure tun interface: device busy"_s} << 1
        << tunInterfaceErrorText;
    QTest::addRow("tun interface too slow")
        << 0 << QStringList{u"error: open interface take too much time to finish"_s} << 1
        << tunInterfaceErrorText;
    QTest::addRow("negative code")
        << 0 << QStringList() << -1 << u"Ядро sing-box завершилось (код -1)"_s;
}

void TestCoreExit::describeExit()
{
    QFETCH(int, core);
    QFETCH(QStringList, tail);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Qualified because the slot describeExit() hides the free function inside this class.
    QCOMPARE(zorta::describeExit(core, tail, exitCode), message);
}

void TestCoreExit::tunInterfaceError_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isTun");
    QTest::addRow("the message itself") << tunInterfaceErrorText << true;
    QTest::addRow("inside a longer text") << u"Ошибка: "_s + tunInterfaceErrorText << true;
    // Uses a real generic exit message, so that an ordinary exit is not taken for an interface
    // failure.
    QTest::addRow("exit of xray") << zorta::describeExit(CoreXray, {}, 2) << false;
    QTest::addRow("other case") << u"Сетевой интерфейс VPN"_s << false;
    QTest::addRow("empty") << QString() << false;
}

void TestCoreExit::tunInterfaceError()
{
    QFETCH(QString, message);
    QFETCH(bool, isTun);
    QCOMPARE(isTunInterfaceError(message), isTun);
}

QTEST_GUILESS_MAIN(TestCoreExit)
#include "tst_coreexit.moc"
