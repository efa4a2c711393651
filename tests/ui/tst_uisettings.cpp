// ctest-label: process

// The preferences file: where it lives, its defaults, and that a value written just before the
// program ends reaches the disk. The last part runs this executable again as a child process,
// because it is about what happens when a process quits.

#include "ui/uisettings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace zorta::ui;

namespace {

const char kChildFlag[] = "--child";

// Child modes: "quit" writes from a running event loop and quits it at once; "teardown" writes
// with no event loop and returns from main; "path" prints where the file is.
int runChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("path")) {
        printf("%s\n", qPrintable(uiSettings()->fileName()));
        return 0;
    }
    if (mode == QLatin1String("teardown")) {
        uiSettings()->setValue(u"update/notified"_s, u"9.9.9"_s);
        return 0;
    }
    QTimer::singleShot(0, &app, [] {
        uiSettings()->setValue(u"window/geometry"_s, QByteArray("geometry"));
        QCoreApplication::quit();
    });
    // What the window does on close: written while the application is already quitting.
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { uiSettings()->setValue(u"update/lastStatus"_s, u"done"_s); });
    return app.exec();
}

} // namespace

class TestUiSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;

    QString runChildProcess(const QString &mode, const QProcessEnvironment &env)
    {
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {kChildFlag, mode});
        if (!child.waitForFinished(20000))
            return u"(child did not finish)"_s;
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return u"(child failed: %1)"_s.arg(
                QString::fromLocal8Bit(child.readAllStandardError()));
        return QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        qputenv("ZORTA_DATA_DIR", dataDir.path().toUtf8());
    }

    void fileInDataDirWithDefaults()
    {
        QSettings *s = uiSettings();
        QCOMPARE(s, uiSettings());
        QCOMPARE(s->fileName(), dataDir.filePath("ui.ini"));
        QCOMPARE(s->format(), QSettings::IniFormat);
        QVERIFY(s->allKeys().isEmpty());
        QCOMPARE(s->value("appearance/liquid", true).toBool(), true);
        QCOMPARE(s->value("notifications", true).toBool(), true);
        QCOMPARE(s->value("service/offered", false).toBool(), false);
        QVERIFY(s->value("window/geometry").toByteArray().isEmpty());
    }

    // An empty ZORTA_DATA_DIR means the per-user location, not the current directory.
    void emptyDataDirUsesUserConfig()
    {
        QTemporaryDir config;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORTA_DATA_DIR", "");
        env.insert("XDG_CONFIG_HOME", config.path());
        QCOMPARE(runChildProcess("path", env), config.filePath("RirevIZO/ui.ini"));
    }

    void valueWrittenBeforeQuitIsSaved_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addRow("quit from the event loop")
            << "quit"
            << "window/geometry" << QVariant(QByteArray("geometry"));
        QTest::addRow("written on aboutToQuit") << "quit"
                                                << "update/lastStatus" << QVariant("done");
        QTest::addRow("no event loop") << "teardown"
                                       << "update/notified" << QVariant("9.9.9");
    }

    void valueWrittenBeforeQuitIsSaved()
    {
        QFETCH(QString, mode);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QTemporaryDir childDir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORTA_DATA_DIR", childDir.path());
        QCOMPARE(runChildProcess(mode, env), QString());
        QSettings written(childDir.filePath("ui.ini"), QSettings::IniFormat);
        QCOMPARE(written.value(key), value);
    }
};

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], kChildFlag) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestUiSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uisettings.moc"
