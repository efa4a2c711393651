// Share links exactly as their public sources publish them (data/public-links.txt): each must
// read as its source states, or be refused with its exact message, and every configuration
// generated from it, in proxy and in TUN mode, must pass the runtime gate unchanged.

#include "config/corechoice.h"
#include "config/launchplan.h"
#include "model/formaterror.h"
#include "model/sharelink.h"
#include "runtime/sanitizer.h"

#include "jsontestutil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::testjson;

namespace {

// One link of the corpus with what is expected of it. The text members stay empty when the file
// says nothing about them, and the tests read an empty member as "no expectation" instead of as an
// expected empty value.
struct PublicLink
{
    QString source; // the comment lines above the link
    QString link;
    QJsonObject fields;
    // Non-empty means parseLink must throw a FormatError with this text. An entry cannot pass if
    // the link is read after all.
    QString refusal;
    QString core;
};

// Reads the corpus line by line, the prefix deciding what a line means. A link line opens an entry
// and the "= ", "! " and "-> " lines fill in the latest one, so a link must come before its
// expectations. On failure the list is empty and *error is set; on success *error is not touched,
// so the caller has to pass in an empty string.
QList<PublicLink> readCorpus(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot open "_s + path;
        return {};
    }
    QList<PublicLink> entries;
    QString comment;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.isEmpty()) {
            // Only an empty line ends a comment. It is not cleared after a link, so several links
            // in one block share the same source text.
            comment.clear();
        } else if (line.startsWith(u"# ")) {
            comment += line.sliced(2) + u' ';
        } else if (line.startsWith(u"= ")) {
            QJsonParseError parseError;
            const QJsonDocument document =
                QJsonDocument::fromJson(line.sliced(2).toUtf8(), &parseError);
            // Malformed text gives a null document, so this one check catches a syntax error as
            // well as valid JSON that is an array.
            if (!document.isObject()) {
                *error = u"bad expectation: "_s + line;
                return {};
            }
            entries.last().fields = document.object();
        } else if (line.startsWith(u"! ")) {
            entries.last().refusal = line.sliced(2);
        } else if (line.startsWith(u"-> ")) {
            entries.last().core = line.sliced(3);
        } else if (!line.startsWith(u'#')) {
            // A line with '#' but no space after it, such as "#note", matches no branch and is
            // skipped without joining the source text.
            entries.append(PublicLink{comment.trimmed(), line, {}, {}, {}});
        }
    }
    return entries;
}

// True when every member of expected is in actual with the same value; objects compare member
// by member the same way, so an expectation names only what its source states.
bool holdsFields(const QJsonObject &actual, const QJsonObject &expected, QString *mismatch,
                 const QString &path = QString())
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString key = path + it.key();
        // A missing member reads as undefined, which differs from every JSON value including null,
        // so an expected null is not met by an absent key.
        const QJsonValue value = actual.value(it.key());
        // Recurses only if both sides are objects. An object expected where a string stands falls
        // through to the plain comparison and is reported, and arrays are compared whole. The path
        // grows on the way down, so a mismatch reads like "tls.sni: ...".
        if (it.value().isObject() && value.isObject()) {
            if (!holdsFields(value.toObject(), it.value().toObject(), mismatch, key + u'.'))
                return false;
        } else if (value != it.value()) {
            *mismatch = key + u": " + dump(value) + u", expected " + dump(it.value());
            return false;
        }
    }
    return true;
}

} // namespace

// Lets QtTest keep a PublicLink in a data column. It stands outside the unnamed namespace because
// the macro specialises a Qt template of the global namespace.
Q_DECLARE_METATYPE(PublicLink)

class TestPublicLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsAndRuns_data();
    void readsAndRuns();

private:
    QTemporaryDir m_coreDir;
};

void TestPublicLinks::initTestCase()
{
    QVERIFY(m_coreDir.isValid());
    // The names match those readsAndRuns puts into env.ruleSetFiles, so the paths in the generated
    // configurations lead to existing files inside the directory handed to sanitizeCoreConfig.
    for (const char *name : {"geoip-ru.srs", "geosite-category-ru.srs"}) {
        QFile file(m_coreDir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("srs");
    }
}

void TestPublicLinks::readsAndRuns_data()
{
    QTest::addColumn<PublicLink>("entry");
    QString error;
    const QList<PublicLink> entries = readCorpus(QStringLiteral(ZORTA_PUBLIC_LINKS), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!entries.isEmpty());
    for (const PublicLink &entry : entries) {
        // An entry with neither fields nor a refusal would state nothing about how the link is
        // read, so it stops the run.
        QVERIFY2(!entry.fields.isEmpty() || !entry.refusal.isEmpty(), qPrintable(entry.link));
        // The link goes through "%s" because its percent escapes, such as %2F, would otherwise be
        // taken as printf conversions.
        QTest::addRow("%s", qPrintable(entry.link.left(90))) << entry;
    }
}

void TestPublicLinks::readsAndRuns()
{
    QFETCH(PublicLink, entry);
    qInfo().noquote() << entry.source;

    std::optional<Profile> profile;
    try {
        profile = parseLink(entry.link, ManualGroup);
    } catch (const FormatError &e) {
        // Also catches an unexpected refusal: entry.refusal is then empty and the comparison
        // fails, showing the message.
        QCOMPARE(e.message, entry.refusal);
        return;
    }
    QVERIFY2(profile, "not read as a share link");
    QVERIFY2(entry.refusal.isEmpty(), qPrintable(u"read, expected the refusal "_s + entry.refusal));
    QString mismatch;
    QVERIFY2(holdsFields(profileToJson(*profile), entry.fields, &mismatch), qPrintable(mismatch));
    if (!entry.core.isEmpty())
        QCOMPARE(coreName(chooseCore(*profile, u"auto"_s)), entry.core);

    for (const QString &mode : {ConnectionMode::Proxy, ConnectionMode::Tun}) {
        AppSettings settings;
        settings.mode = mode;
        LaunchEnvironment env;
        env.platform = u"linux"_s;
        env.hasGeoDat = true;
        env.ruleSetFiles.insert(u"geoip-ru"_s, m_coreDir.filePath("geoip-ru.srs"));
        env.ruleSetFiles.insert(u"geosite-category-ru"_s,
                                m_coreDir.filePath("geosite-category-ru.srs"));
        env.clashPort = 41001;
        env.clashSecret = u"00112233445566778899aabbccddeeff"_s;
        env.metricsPort = 41002;
        if (mode == ConnectionMode::Tun)
            env.outboundInterface = u"eth0"_s;

        LaunchPlan plan;
        try {
            plan = buildLaunchPlan(*profile, settings, env);
        } catch (const UnsupportedProfile &e) {
            QFAIL(qPrintable(mode + u": no launch plan: " + e.message));
        }
        QVERIFY(!plan.items.isEmpty());
        for (const LaunchItem &item : plan.items) {
            // A copy, since the gate edits the object it is given; item.config stays as the
            // reference for the comparison below.
            QJsonObject checked = item.config;
            QString error;
            QStringList removed;
            const bool ok =
                sanitizeCoreConfig(item.core, checked, m_coreDir.path(), &error, &removed);
            QVERIFY2(ok, qPrintable(mode + u' ' + item.role + u": " + error + u'\n' +
                                    indented(item.config)));
            QVERIFY2(removed.isEmpty(), qPrintable(item.role + u": " + removed.join(u", ")));
            // The list of removed keys does not show a value that was rewritten or added, so the
            // objects are compared as well.
            QVERIFY2(checked == item.config,
                     qPrintable(mode + u' ' + item.role + u" changed by the gate"));
        }
    }
}

// Runs on QCoreApplication, so no display is needed. The moc file has to be included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPublicLinks)
#include "tst_publiclinks.moc"
