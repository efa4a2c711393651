// ctest-label: process

#include "update/updateinstaller.h"

#include "httptestserver.h"
#include "testca.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Drives UpdateInstaller end to end against a local TLS server and shell scripts named pkexec and
// apt-get, then checks its state, status text, log lines and the files left on disk. The
// certificate authority, the server and the script directory are set up once and shared, while
// init() gives each test and each data row a new data directory and an apt-get that succeeds. A
// test publishes bytes with release(), which also returns the matching digest, and run() starts
// the installer and spins the event loop until an end state. The scripts write their arguments to
// files beside themselves, so a test can tell what was executed or that nothing was.
Q_DECLARE_METATYPE(zorta::test::HttpTestResponse)

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;

namespace {

// No test here parses these bytes as a package, because apt-get is a script; what counts is that
// the served body and the digest agree.
const QByteArray kPackage = "!<arch>\nnot really a deb, but the bytes the digest covers\n";

// toHex() gives lower-case digits; debInstalledFromRelativeDataDir() upper-cases them to cover the
// other spelling.
QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Returns false on a short write as well as on a failed open, so a truncated script cannot pass
// for a good one. An existing file is replaced, which lets setInstaller() change apt-get in the
// middle of a test.
bool writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    // Closing flushes QFile's buffer and gives up the write handle; Linux can refuse to execute a
    // file that is still open for writing.
    file.close();
    return !executable || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                              QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

// A missing file and an empty one both give an empty array, so callers that care about the
// difference check QFile::exists() as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the first argument of each recorded signal, in the order of emission, which for logLine is
// the text.
QStringList logLines(const QSignalSpy &log)
{
    QStringList lines;
    for (const QList<QVariant> &args : log)
        lines.append(args.value(0).toString());
    return lines;
}

// Runs the kill of this thread without CAP_KILL: a process of another user then cannot be
// killed, as an installer that pkexec has turned into root cannot be killed by the desktop user.
class WithoutKillCapability
{
public:
    WithoutKillCapability() { m_ok = set(false); }
    // Raises the capability again only if the constructor managed to drop it, so a failed drop
    // changes nothing here.
    ~WithoutKillCapability()
    {
        if (m_ok)
            set(true);
    }
    bool ok() const { return m_ok; }

private:
    // Reads the current sets, changes one effective bit and writes them back. The permitted set is
    // left as it was; without CAP_KILL there, the destructor could not raise it again. Pid 0 in
    // the header means the calling thread, so the guard must be created and destroyed on the
    // thread that does the killing.
    static bool set(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface splits each set into 32-bit words. CAP_KILL is number 5, so
        // its bit 1 << 5 lies in the first word, data[0].
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            return false;
        if (on)
            data[0].effective |= 1u << CAP_KILL;
        else
            data[0].effective &= ~(1u << CAP_KILL);
        return syscall(SYS_capset, &header, data) == 0;
    }
    // Stays false if either system call failed; the test checks ok() before it relies on the kill
    // being refused.
    bool m_ok = false;
};

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills the
// rows for the slot of the same name; it runs after initTestCase() but before init() for its rows,
// so it may use m_server but not m_downloadDir.
class TestUpdateInstaller : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void assetFileName_data();
    void assetFileName();
    void debInstalledFromRelativeDataDir();
    void verifiedPackageReusedWithoutRequest();
    void downloadFailures_data();
    void downloadFailures();
    void startIgnoredWhileBusy();
    void exitCodes_data();
    void exitCodes();
    void killedInstallerTimesOut();
    void successAfterTheTimeOutIsASuccess();
    void archives_data();
    void archives();
    void withoutTools();
    void systemDirectoriesBeforePath();

private:
    ReleaseInfo release(const QString &name, const QByteArray &data);
    // The default of 20 s lies below the 30 s that run() waits, so a hanging script meets the
    // installer's own limit first.
    std::unique_ptr<UpdateInstaller> makeInstaller(int timeoutMs = 20000) const;
    // Starts and waits for the end state (3, 5 or 6).
    bool run(UpdateInstaller &installer, const ReleaseInfo &release, bool install = true) const;
    void setInstaller(const QByteArray &script);
    QString binPath(const QString &name) const { return m_bin.filePath(name); }

    zorta::test::TestCa m_ca;
    HttpTestServer m_server;
    // Shared by the whole run, so whatever a test writes here is seen by the next one unless
    // init() resets it.
    QTemporaryDir m_bin;
    // Replaced by init(); assigning the new directory destroys the previous object, which removes
    // that directory from disk.
    std::unique_ptr<QTemporaryDir> m_data;
    // A path inside m_data that init() does not create. Its last part has to be "updates", since a
    // directory with another name is not cleaned, as verifiedPackageReusedWithoutRequest() checks.
    QString m_downloadDir;
};

void TestUpdateInstaller::initTestCase()
{
    // The authority has to exist before the server can take its certificate from it, and the
    // process has to trust it before a client connects. The trust is process-wide, hence the
    // counterpart in cleanupTestCase().
    QVERIFY2(m_ca.create(), qPrintable(m_ca.error()));
    m_ca.trustInProcess();
    QVERIFY(m_server.start(m_ca.serverConfiguration()));
    QVERIFY(m_bin.isValid());
    // pkexec runs what it is given, as the real one does after authentication; both record
    // their arguments.
    QVERIFY(writeFile(binPath(u"pkexec"_s),
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/pkexec.args\"\n"
                      "exec \"$@\"\n",
                      true));
    // The installers here search m_bin and not the system directories, so the system's tar has to
    // be linked in for archives to unpack.
    QVERIFY(QFile::link(u"/bin/tar"_s, binPath(u"tar"_s)) || QFile::exists(binPath(u"tar"_s)));
}

void TestUpdateInstaller::cleanupTestCase()
{
    m_ca.untrustInProcess();
}

// Runs before every data row too. Removing the two argument files matters as much as the fresh
// directory: archives() takes a missing pkexec.args as proof that nothing was run, and a file from
// an earlier test would spoil that.
void TestUpdateInstaller::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    m_downloadDir = m_data->filePath(u"updates"_s);
    // The server outlives the tests, and several of them compare exact request counts.
    m_server.clearRequests();
    QFile::remove(binPath(u"pkexec.args"_s));
    QFile::remove(binPath(u"apt-get.args"_s));
    setInstaller("exit 0\n");
}

// Puts the given shell lines after a prologue that records the arguments one per line. The
// recording comes first, so it is there even if the body replaces the shell with exec, kills it or
// exits with an error.
void TestUpdateInstaller::setInstaller(const QByteArray &script)
{
    QVERIFY(writeFile(
        binPath(u"apt-get"_s),
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/apt-get.args\"\n" + script, true));
}

// Publishes data under "/name" and describes it with its true digest, so a download from here
// passes verification. A test that wants another answer calls setResponse() for the same path
// afterwards, which replaces this one. The URL uses the name localhost, which the test build
// counts as a trusted https host.
ReleaseInfo TestUpdateInstaller::release(const QString &name, const QByteArray &data)
{
    m_server.setResponse('/' + name.toUtf8(), HttpTestResponse{200, {}, data, 0});
    return {u"1.0"_s,       m_server.url(u"/"_s + name, u"localhost"_s).toString(),
            sha256Of(data), {},
            false,          {}};
}

// Limits the tool search to m_bin, so the machine's own pkexec and apt-get are not used. The
// parent is null because the unique_ptr owns the object.
std::unique_ptr<UpdateInstaller> TestUpdateInstaller::makeInstaller(int timeoutMs) const
{
    InstallerOptions options;
    options.toolSearchPath = {m_bin.path()};
    options.installTimeoutMs = timeoutMs;
    return std::make_unique<UpdateInstaller>(m_downloadDir, options, nullptr);
}

// Returns true for Failed as well as for success, since it only says that an end state was
// reached; callers check which one. The state may already be final when start() returns, for
// example for a package that is reused, and qWaitFor() then succeeds at once.
bool TestUpdateInstaller::run(UpdateInstaller &installer, const ReleaseInfo &release,
                              bool install) const
{
    installer.start(release, install);
    return QTest::qWaitFor(
        [&] {
            const int state = installer.state();
            return state == InstallerState::Downloaded || state == InstallerState::Installed ||
                   state == InstallerState::Failed;
        },
        30000);
}

// An empty expected name means that the URL is refused. The rows probe the last path segment after
// decoding: its characters, its length, its ending and whether that ending fits the platform.
void TestUpdateInstaller::assetFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("name");

    const QString base = u"https://example.org/dl/"_s;
    const QString linux = u"linux"_s;
    QTest::addRow("deb") << base + u"zorta-vpn_1.0_amd64.deb" << linux
                         << u"zorta-vpn_1.0_amd64.deb"_s;
    QTest::addRow("tar.gz") << base + u"zorta-vpn-1.0.tar.gz" << linux << u"zorta-vpn-1.0.tar.gz"_s;
    // The query holds a slash and an .exe ending, so code that cut the whole URL at its last slash
    // would answer x.exe instead of z.deb.
    QTest::addRow("query not part of the name")
        << base + u"z.deb?token=1/x.exe" << linux << u"z.deb"_s;
    QTest::addRow("escaped name decoded") << base + u"z%2D1.deb" << linux << u"z-1.deb"_s;
    // The longest name accepted: 117 letters and the 4 characters of ".deb" make 121. The next row
    // has one letter more, 122 in total, and is refused.
    QTest::addRow("121 characters")
        << base + QString(117, u'a') + u".deb" << linux << QString(117, u'a') + u".deb";
    QTest::addRow("122 characters") << base + QString(118, u'a') + u".deb" << linux << QString();
    QTest::addRow("leading dot") << base + u".z.deb" << linux << QString();
    QTest::addRow("two dots") << base + u"z..deb" << linux << QString();
    QTest::addRow("upper-case ending") << base + u"z.DEB" << linux << QString();
    QTest::addRow("other ending") << base + u"z.rpm" << linux << QString();
    QTest::addRow("exe on linux") << base + u"z.exe" << linux << QString();
    QTest::addRow("path ends with a slash") << base + u"z.deb/" << linux << QString();
    // The path is decoded before it is split: a%2Fz.deb turns into a/z.deb, and the name is what
    // follows the last slash.
    QTest::addRow("escaped slash splits") << base + u"a%2Fz.deb" << linux << u"z.deb"_s;
    QTest::addRow("space") << base + u"a%20z.deb" << linux << QString();
    // The same two endings change sides with the platform: .exe is refused on linux and taken on
    // windows, .deb the other way round.
    QTest::addRow("exe elsewhere") << base + u"z.exe" << u"windows"_s << u"z.exe"_s;
    QTest::addRow("deb elsewhere") << base + u"z.deb" << u"windows"_s << QString();
}

void TestUpdateInstaller::assetFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, platform);
    QFETCH(QString, name);
    // The qualification is needed, because inside this class the plain name finds the test slot
    // instead of the function under test.
    QCOMPARE(zorta::assetFileName(url, platform), name);
}

void TestUpdateInstaller::debInstalledFromRelativeDataDir()
{
    // pkexec starts programs in root's home directory: a relative data directory must still
    // reach apt-get as an absolute path.
    const QString saved = QDir::currentPath();
    // The working directory is changed just for the constructor and restored before start(). The
    // package can therefore land in m_downloadDir only if the relative path was resolved at
    // construction.
    QVERIFY(QDir::setCurrent(m_data->path()));
    InstallerOptions options;
    options.toolSearchPath = {m_bin.path()};
    UpdateInstaller installer(u"updates"_s, options, nullptr);
    QVERIFY(QDir::setCurrent(saved));

    QList<int> states;
    connect(&installer, &UpdateInstaller::changed, this, [&] { states.append(installer.state()); });
    QSignalSpy log(&installer, &UpdateInstaller::logLine);
    QSignalSpy quit(&installer, &UpdateInstaller::quitRequested);
    // The signed digest in upper case matches both the download and the check before running.
    ReleaseInfo offered = release(u"zorta-vpn_1.0_amd64.deb"_s, kPackage);
    offered.sha256 = offered.sha256.toUpper();
    QVERIFY(run(installer, offered));
    QCOMPARE(installer.state(), int(InstallerState::Installed));
    QCOMPARE(installer.statusText(), u"Версия 1.0 установлена — перезапуск…"_s);
    QCOMPARE(installer.target(), offered);

    const QString path = m_downloadDir + u"/zorta-vpn_1.0_amd64.deb";
    QCOMPARE(readFile(path), kPackage);
    QVERIFY(!QFile::exists(path + u".part"));
    // The script prints one argument per line, so splitting at line ends restores the list. The
    // first entry is the full path of apt-get, as found in the search path, not its bare name.
    QCOMPARE(
        QString::fromUtf8(readFile(binPath(u"pkexec.args"_s))).split(u'\n', Qt::SkipEmptyParts),
        (QStringList{binPath(u"apt-get"_s), u"install"_s, u"-y"_s, path}));
    QCOMPARE(m_server.requests().value(0).header("User-Agent"), QByteArray("RirevIZO/0.5.8"));

    // std::unique drops adjacent repeats only, so a return to an earlier state would still show.
    // State 3, Downloaded, is missing from the expected list because with install set the run goes
    // on past it.
    states.erase(std::unique(states.begin(), states.end()), states.end()); // progress repeats 1
    QCOMPARE(states, (QList<int>{1, 2, 4, 5}));
    const QStringList lines = logLines(log);
    QVERIFY2(lines.contains(u"Обновление: zorta-vpn_1.0_amd64.deb скачан, SHA-256 совпадает с "
                            u"подписанным файлом версий"_s),
             qPrintable(lines.join(u'\n')));
    QVERIFY(lines.contains(u"Обновление: версия 1.0 установлена, перезапуск"_s));

    // The restart request comes once, with true.
    QVERIFY(quit.wait(5000));
    // The first wait saw the signal; this extra time would let a second one arrive before the
    // count is checked.
    QTest::qWait(400);
    QCOMPARE(quit.size(), 1);
    QCOMPARE(quit[0].value(0).toBool(), true);
}

// Fills the download directory with a good package and with leftovers of several kinds: an old
// package, a partial download, a hidden file, a nested unpack directory and a link to a directory
// elsewhere. The package has to be used as it is and the rest removed.
void TestUpdateInstaller::verifiedPackageReusedWithoutRequest()
{
    const QString name = u"zorta-vpn_1.0_amd64.deb"_s;
    // Target of the symbolic link below. Cleaning has to remove the link itself; if it followed
    // the link, keep.txt would be gone.
    QTemporaryDir outside;
    QVERIFY(QDir().mkpath(m_downloadDir + u"/zorta-vpn_0.9.tar.gz.d/inner"));
    QVERIFY(writeFile(outside.filePath(u"keep.txt"_s), "not ours"));
    QVERIFY(writeFile(m_downloadDir + u"/" + name, kPackage));
    QVERIFY(writeFile(m_downloadDir + u"/zorta-vpn_0.9.deb", "old"));
    QVERIFY(writeFile(m_downloadDir + u"/" + name + u".part", "partial"));
    QVERIFY(writeFile(m_downloadDir + u"/.hidden", "x"));
    QVERIFY(QFile::link(outside.path(), m_downloadDir + u"/linked-dir"));

    ReleaseInfo offered = release(name, kPackage);
    // Replaces the answer that release() has just set, so a download attempted in spite of the
    // good file would end in Failed.
    m_server.setResponse('/' + name.toUtf8(), HttpTestResponse{404, {}, {}, 0});
    auto installer = makeInstaller();
    QSignalSpy log(installer.get(), &UpdateInstaller::logLine);
    QVERIFY(run(*installer, offered, false));
    QCOMPARE(installer->state(), int(InstallerState::Downloaded));
    QCOMPARE(installer->statusText(), u"Версия 1.0 скачана и проверена"_s);
    QCOMPARE(m_server.requests().size(), 0);
    QCOMPARE(logLines(log), QStringList{u"Обновление: %1 уже скачан и проверен"_s.arg(name)});
    // Hidden and System make the listing include dot files and broken links, which would otherwise
    // be left out unnoticed.
    QCOMPARE(QDir(m_downloadDir)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{name});
    QVERIFY(QFile::exists(outside.filePath(u"keep.txt"_s)));

    // A directory not named "updates" is never cleaned.
    QTemporaryDir other;
    QVERIFY(writeFile(other.filePath(u"mine.txt"_s), "x"));
    InstallerOptions options;
    options.toolSearchPath = {m_bin.path()};
    // This directory has no package yet, so the installer has to ask the server and meets the 404,
    // which shows that the run really got as far as downloading.
    UpdateInstaller foreign(other.path(), options, nullptr);
    QVERIFY(run(foreign, offered, false));
    QCOMPARE(foreign.state(), int(InstallerState::Failed)); // the 404 above
    QVERIFY(QFile::exists(other.filePath(u"mine.txt"_s)));
}

// Each row gives a URL, the server's answer, the status text for the user and a fragment of the
// last log line. The expected digest is that of kPackage in every row.
void TestUpdateInstaller::downloadFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<HttpTestResponse>("response");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logLine");

    const QString p = u"Не удалось скачать обновление: "_s;
    const QString url = m_server.url(u"/z.deb"_s, u"localhost"_s).toString();
    QTest::addRow("404 writes nothing")
        << url << HttpTestResponse{404, {}, "not found but a body", 0}
        << p + u"сервер ответил ошибкой 404" << u"ответ сервера HTTP 404"_s;
    // The log shows the first 16 hex digits of both digests, the computed one first and the signed
    // one second.
    QTest::addRow("digest mismatch")
        << url << HttpTestResponse{200, {}, "other bytes", 0}
        << u"Скачанный файл не прошёл проверку — обновление отменено"_s
        << u"SHA-256 скачанного файла (%1…) не совпадает с подписанным (%2…)"_s.arg(
               sha256Of("other bytes").left(16), sha256Of(kPackage).left(16));
    // 512 * 1024 * 1024 is 536870912, and this is one more. The body is a single byte, so the
    // refusal has to come from the header.
    QTest::addRow("Content-Length one above 512 MiB")
        << url << HttpTestResponse{200, {{"Content-Length", "536870913"}}, "x", 0}
        << p + u"файл слишком большой" << u"установщик больше 512 МБ"_s;
    // The limit itself is allowed, so the transfer goes on and fails for another reason: one byte
    // arrives where 536870912 were announced.
    QTest::addRow("Content-Length of exactly 512 MiB passes the guard")
        << url << HttpTestResponse{200, {{"Content-Length", "536870912"}}, "x", 0}
        << p + u"связь прервалась" << u"обрыв: "_s;
    QTest::addRow("redirect to an untrusted URL")
        << url << HttpTestResponse::redirect("http://localhost/z.deb")
        << p + u"сервер переадресовал на чужой адрес"
        << u"переадресация на недопустимый адрес http://localhost/z.deb"_s;
    // Differs from a good link in the scheme alone, and the body would match the digest, so the
    // link is the one reason to refuse it.
    QTest::addRow("plain http package")
        << m_server.url(u"/z.deb"_s, u"localhost"_s).toString().replace(u"https:"_s, u"http:"_s)
        << HttpTestResponse{200, {}, kPackage, 0}
        << u"Не удалось обновить: ссылка на установщик не подходит"_s
        << u"не подходит (имя файла, домен или SHA-256)"_s;
    QTest::addRow("unacceptable file name")
        << m_server.url(u"/z.sh"_s, u"localhost"_s).toString()
        << HttpTestResponse{200, {}, kPackage, 0}
        << u"Не удалось обновить: ссылка на установщик не подходит"_s
        << u"не подходит (имя файла, домен или SHA-256)"_s;
}

void TestUpdateInstaller::downloadFailures()
{
    QFETCH(QString, url);
    QFETCH(HttpTestResponse, response);
    QFETCH(QString, text);
    QFETCH(QString, logLine);

    // The server looks answers up by path, so the path is taken from the row's own URL; the rows
    // do not share one file name.
    m_server.setResponse(QUrl(url).path().toUtf8(), response);
    auto installer = makeInstaller();
    QSignalSpy log(installer.get(), &UpdateInstaller::logLine);
    QVERIFY(run(*installer, {u"1.0"_s, url, sha256Of(kPackage), {}, false, {}}));
    QCOMPARE(installer->state(), int(InstallerState::Failed));
    QCOMPARE(installer->statusText(), text);
    // Only a fragment is compared, because some log lines carry a variable part, such as the
    // network error after "обрыв: ".
    QVERIFY2(log.last().value(0).toString().contains(logLine),
             qPrintable(log.last().value(0).toString()));
    // No byte of a failed download stays behind.
    QDir dir(m_downloadDir);
    // A link refused at the start may leave no directory at all, which counts as no files. Hidden
    // files are listed too.
    QCOMPARE(dir.exists() ? dir.entryList(QDir::Files | QDir::Hidden).size() : 0, 0);
}

void TestUpdateInstaller::startIgnoredWhileBusy()
{
    const ReleaseInfo offered = release(u"z.deb"_s, kPackage);
    // The delay of 500 ms keeps the first download going while the second start() is made.
    m_server.setResponse("/z.deb", HttpTestResponse{200, {}, kPackage, 500});
    auto installer = makeInstaller();
    installer->start(offered, false);
    QCOMPARE(installer->state(), int(InstallerState::Downloading));
    QSignalSpy changed(installer.get(), &UpdateInstaller::changed);
    QSignalSpy log(installer.get(), &UpdateInstaller::logLine);
    // The second release is published and would be fetched if start() accepted it. The unchanged
    // target, the absence of signals and the single request together show that it was ignored.
    installer->start(release(u"y.deb"_s, "other"), true);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(log.size(), 0);
    QVERIFY(
        QTest::qWaitFor([&] { return installer->state() == InstallerState::Downloaded; }, 20000));
    QCOMPARE(installer->target(), offered);
    QCOMPARE(m_server.requests().size(), 1);

    // In the end states a new start begins anew.
    installer->start(offered, false);
    // Checked without waiting: the file on disk already matches the digest, so the state is final
    // when start() returns.
    QCOMPARE(installer->state(), int(InstallerState::Downloaded));
}

// The states are written as numbers: 5 is Installed and 6 is Failed. The scripted pkexec replaces
// itself with apt-get through exec, so the exit code of the script here is what the installer
// sees.
void TestUpdateInstaller::exitCodes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logLine");

    QTest::addRow("0") << QByteArray("exit 0\n") << 5 << u"Версия 1.0 установлена — перезапуск…"_s
                       << u"Обновление: версия 1.0 установлена, перезапуск"_s;
    // Prints four lines, one of them to stderr. The log keeps the last three, joined with " | ",
    // so "one" is dropped and both streams appear together.
    QTest::addRow("1 with four lines")
        << QByteArray("printf 'one\\ntwo\\n'; echo three >&2; echo four; exit 1\n") << 6
        << u"Установка обновления не удалась (код 1)"_s
        << u"Обновление: apt-get install: код 1: two | three | four"_s;
    QTest::addRow("1 without output")
        << QByteArray("exit 1\n") << 6 << u"Установка обновления не удалась (код 1)"_s
        << u"Обновление: apt-get install: код 1: "_s;
    // 126 and 127 are the codes with which pkexec itself reports that authentication was dismissed
    // or not obtained, hence a message about the password and not about apt-get.
    QTest::addRow("126") << QByteArray("exit 126\n") << 6
                         << u"Пароль администратора не введён — обновление не установлено"_s
                         << u"Обновление: pkexec: код 126"_s;
    QTest::addRow("127") << QByteArray("exit 127\n") << 6
                         << u"Пароль администратора не введён — обновление не установлено"_s
                         << u"Обновление: pkexec: код 127"_s;
    // The shell sends the signal to itself. Because of the exec in pkexec it is the very process
    // that was started, so the end is reported as a crash and not as an exit code.
    QTest::addRow("crash") << QByteArray("kill -SEGV $$\n") << 6
                           << u"Установка обновления прервана"_s
                           << u"Обновление: apt-get install завершился аварийно"_s;
}

void TestUpdateInstaller::exitCodes()
{
    QFETCH(QByteArray, script);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, logLine);

    setInstaller(script);
    auto installer = makeInstaller();
    QSignalSpy log(installer.get(), &UpdateInstaller::logLine);
    QSignalSpy quit(installer.get(), &UpdateInstaller::quitRequested);
    QVERIFY(run(*installer, release(u"z.deb"_s, kPackage)));
    QCOMPARE(installer->state(), state);
    QCOMPARE(installer->statusText(), text);
    QCOMPARE(log.last().value(0).toString(), logLine);
    QVERIFY(logLines(log).contains(u"Обновление: %1 %2 install -y %3/z.deb"_s.arg(
        binPath(u"pkexec"_s), binPath(u"apt-get"_s), m_downloadDir)));
    // The restart request comes some time after the Installed state, so success needs the wait; a
    // wait of 0 merely handles pending events.
    QTest::qWait(state == InstallerState::Installed ? 600 : 0);
    QCOMPARE(quit.size(), state == InstallerState::Installed ? 1 : 0);
    // A verified package stays for the next attempt.
    QVERIFY(QFile::exists(m_downloadDir + u"/z.deb"));
}

void TestUpdateInstaller::killedInstallerTimesOut()
{
    // With exec, sleep takes the place of the shell, so the kill ends sleep itself and leaves no
    // child running for 30 s. The limit of 300 ms is reached long before.
    setInstaller("exec sleep 30\n");
    auto installer = makeInstaller(300);
    QSignalSpy log(installer.get(), &UpdateInstaller::logLine);
    QVERIFY(run(*installer, release(u"z.deb"_s, kPackage)));
    QCOMPARE(installer->state(), int(InstallerState::Failed));
    QCOMPARE(installer->statusText(), u"Установка обновления не закончилась за 10 минут"_s);
    QCOMPARE(log.last().value(0).toString(), u"Обновление: apt-get install: тайм-аут"_s);
}

// Once the administrator has authenticated, pkexec runs as root and the desktop user's kill
// cannot end it; when it then finishes with code 0 the update is installed, not timed out.
void TestUpdateInstaller::successAfterTheTimeOutIsASuccess()
{
    // Switching to another user needs root, so the test is skipped for ordinary users.
    if (geteuid() != 0)
        QSKIP("needs root to run the installer as another user");
    // The chain of exec calls keeps one process from pkexec to the inner sh, now with user id
    // 65534. It sleeps for 3 s, past the limit of 1.5 s set below, and then exits with 0.
    setInstaller(
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'sleep 3; exit 0'\n");
    auto installer = makeInstaller(1500);
    QSignalSpy quit(installer.get(), &UpdateInstaller::quitRequested);
    // Declared after the installer, so it is destroyed first and the thread has CAP_KILL back when
    // the installer goes.
    WithoutKillCapability noKill;
    QVERIFY(noKill.ok());
    QVERIFY(run(*installer, release(u"z.deb"_s, kPackage)));
    QCOMPARE(installer->statusText(), u"Версия 1.0 установлена — перезапуск…"_s);
    QCOMPARE(installer->state(), int(InstallerState::Installed));
    QVERIFY(quit.wait(5000));
}

// The search for install.sh has to pass over directories without it and must not accept anything
// reached through a symbolic link.
void TestUpdateInstaller::archives_data()
{
    QTest::addColumn<QString>("layout"); // shell commands run in the archive's root
    QTest::addColumn<QString>("script"); // relative to the unpack directory; empty: none found

    // Both %1 are replaced by the same path, so the script is created and made executable in one
    // go.
    const QString script = u"printf '#!/bin/sh\\nexit 0\\n' > %1; chmod 755 %1; "_s;
    // The archive's own root entry asks for 0777: the unpack directory stays owner-only.
    QTest::addRow("second directory has the script")
        << u"mkdir a b; touch a/readme; chmod 777 .; "_s + script.arg(u"b/install.sh"_s)
        << u"b/install.sh"_s;
    QTest::addRow("script is a symbolic link")
        << u"mkdir a; "_s + script.arg(u"real.sh"_s) + u"ln -s ../real.sh a/install.sh"
        << QString();
    // The one plain path to this script, elsewhere/a/install.sh, lies two directories deep; only
    // the link would bring it to the depth at which b/install.sh is found above.
    QTest::addRow("directory is a symbolic link")
        << u"mkdir -p elsewhere/a; "_s + script.arg(u"elsewhere/a/install.sh"_s) +
               u"ln -s elsewhere/a linked"
        << QString();
}

void TestUpdateInstaller::archives()
{
    QFETCH(QString, layout);
    QFETCH(QString, script);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcess build;
    build.setWorkingDirectory(root.path());
    // set -e makes a failing layout command end in a non-zero exit code, checked below. The
    // archive is written outside the tree so that it does not contain itself, and packing "." adds
    // the entry for the root directory.
    build.start(
        u"/bin/sh"_s,
        {u"-c"_s, u"set -e\nmkdir tree\ncd tree\n%1\ntar -czf ../p.tar.gz ."_s.arg(layout)});
    QVERIFY(build.waitForFinished(20000));
    QVERIFY2(build.exitCode() == 0, build.readAllStandardError().constData());
    const QByteArray archive = readFile(root.filePath(u"p.tar.gz"_s));
    QVERIFY(!archive.isEmpty());

    auto installer = makeInstaller();
    QSignalSpy log(installer.get(), &UpdateInstaller::logLine);
    QVERIFY(run(*installer, release(u"zorta-vpn-1.0.tar.gz"_s, archive)));
    const QString unpacked = m_downloadDir + u"/zorta-vpn-1.0.tar.gz.d";
    // QFile::Permission gives each class of users its own hex digit, so 0x0077 covers the group
    // and the others; none of those bits may be set.
    QCOMPARE(QFile::permissions(unpacked) & 0x0077, QFile::Permissions());
    if (script.isEmpty()) {
        QCOMPARE(installer->statusText(), u"В архиве обновления нет install.sh"_s);
        QCOMPARE(log.last().value(0).toString(), u"Обновление: install.sh не найден в архиве"_s);
        QVERIFY(!QFile::exists(binPath(u"pkexec.args"_s)));
    } else {
        QCOMPARE(installer->state(), int(InstallerState::Installed));
        QCOMPARE(QString::fromUtf8(readFile(binPath(u"pkexec.args"_s))).trimmed(),
                 unpacked + u'/' + script);
    }
}

// Covers tools that are missing after a good download: the user is then told the path of the
// verified file and what to do by hand. The last case has the tools but a broken archive.
void TestUpdateInstaller::withoutTools()
{
    QTemporaryDir empty;
    InstallerOptions options;
    options.toolSearchPath = {empty.path()};
    UpdateInstaller installer(m_downloadDir, options, nullptr);
    QVERIFY(run(installer, release(u"z.deb"_s, kPackage)));
    const QString hint = u"sudo apt install "_s + m_downloadDir + u"/z.deb";
    QCOMPARE(installer.statusText(),
             u"Файл скачан и проверен, но установить его можно только вручную: "_s + hint);

    // pkexec but no tar for an archive; a damaged archive.
    QVERIFY(QFile::copy(binPath(u"pkexec"_s), empty.filePath(u"pkexec"_s)));
    UpdateInstaller noTar(m_downloadDir, options, nullptr);
    // release() computes the digest from these same bytes, so verification passes and the failure
    // comes later, at the missing tar here and at unpacking below.
    QVERIFY(run(noTar, release(u"z.tar.gz"_s, "not gzip")));
    QCOMPARE(noTar.statusText(),
             u"Не найден tar — распакуйте архив вручную: "_s + m_downloadDir + u"/z.tar.gz");
    auto installer2 = makeInstaller();
    QSignalSpy log(installer2.get(), &UpdateInstaller::logLine);
    QVERIFY(run(*installer2, release(u"z.tar.gz"_s, "not gzip")));
    QCOMPARE(installer2->statusText(), u"Не удалось распаковать архив обновления"_s);
    QVERIFY(log.last().value(0).toString().startsWith(u"Обновление: tar: "));
    // The prefix "Обновление: tar: " has 17 characters, so more than 20 means that some text about
    // the error follows it.
    QVERIFY(log.last().value(0).toString().size() > 20);
}

// What runs as root must not be a program the user's PATH put first.
void TestUpdateInstaller::systemDirectoriesBeforePath()
{
    const QByteArray saved = qgetenv("PATH");
    // Has a directory of its own, a repeat of /usr/bin, an empty entry and one more directory. The
    // repeat and the empty entry must not show up in the result; an empty entry in PATH stands for
    // the current directory.
    qputenv("PATH", QFile::encodeName(m_bin.path()) + ":/usr/bin::/opt/tools");
    const QStringList dirs = systemToolSearchPath();
    // Restored before the first comparison, because a failing QCOMPARE returns at once and would
    // leave the changed PATH to later code.
    qputenv("PATH", saved);
    QCOMPARE(dirs, (QStringList{u"/usr/sbin"_s, u"/usr/bin"_s, u"/sbin"_s, u"/bin"_s, m_bin.path(),
                                u"/opt/tools"_s}));
    QCOMPARE(InstallerOptions().toolSearchPath.mid(0, 4), dirs.mid(0, 4));
}

// Supplies a QCoreApplication, so the network and process events run without a display.
QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_updateinstaller.moc"
