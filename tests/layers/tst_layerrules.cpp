// The layer table of src/layers.txt against the includes of src/: every library exports all of
// src/ as its include root, so an include across the rules would compile; this reads them all.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString kTableName = u"layers.txt"_s;

struct LayerRules
{
    QHash<QString, QSet<QString>> layers;  // layer -> the layers it may use
    QHash<QString, QSet<QString>> headers; // layer -> single headers it may use
    QStringList problems;                  // faults of the table itself
};

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n');
}

LayerRules readLayerRules(const QString &srcRoot)
{
    LayerRules rules;
    const QString tablePath = u"src/"_s + kTableName;
    const QStringList lines = readLines(srcRoot + u'/' + kTableName);
    if (lines.isEmpty())
        rules.problems.append(tablePath + u": cannot be read"_s);
    struct Use
    {
        int line;
        QString layer;
        QString use;
    };
    QList<Use> uses; // checked once every layer is known
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].section(u'#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(u':');
        const QString layer = line.left(colon).trimmed();
        if (colon <= 0 || !QFileInfo(srcRoot + u'/' + layer).isDir()) {
            rules.problems.append(
                u"%1:%2: a row needs a folder of src/ and a colon"_s.arg(tablePath).arg(i + 1));
            continue;
        }
        rules.layers[layer];
        for (const QString &use : line.mid(colon + 1).split(u' ', Qt::SkipEmptyParts))
            uses.append({i + 1, layer, use});
    }
    for (const Use &use : std::as_const(uses)) {
        if (rules.layers.contains(use.use))
            rules.layers[use.layer].insert(use.use);
        else if (use.use.endsWith(u".h") && QFileInfo::exists(srcRoot + u'/' + use.use))
            rules.headers[use.layer].insert(use.use);
        else
            rules.problems.append(
                u"%1:%2: \"%3\" is neither a layer nor a header of src/"_s.arg(tablePath)
                    .arg(use.line)
                    .arg(use.use));
    }
    return rules;
}

// The layer a path below src/ belongs to: the longest row that is its folder or above it.
QString layerOf(const LayerRules &rules, const QString &folder)
{
    QString best;
    for (auto it = rules.layers.cbegin(); it != rules.layers.cend(); ++it) {
        const QString &layer = it.key();
        if ((folder == layer || folder.startsWith(layer + u'/')) && layer.size() > best.size())
            best = layer;
    }
    return best;
}

// Where an include without a folder comes from: a header beside the file or generated from a
// *.h.in of its own folder (its own layer), the project-wide version.h.in at the top (anyone), or
// a header generated from another layer's *.h.in.
QString layerOfBareInclude(const LayerRules &rules, const QString &srcRoot, const QString &folder,
                           const QString &name, bool *shared)
{
    *shared = false;
    const QString here = srcRoot + u'/' + folder + u'/' + name;
    if (QFileInfo::exists(here) || QFileInfo::exists(here + u".in"_s))
        return layerOf(rules, folder);
    if (QFileInfo::exists(srcRoot + u'/' + name + u".in"_s)) {
        *shared = true;
        return {};
    }
    for (auto it = rules.layers.cbegin(); it != rules.layers.cend(); ++it) {
        if (QFileInfo::exists(srcRoot + u'/' + it.key() + u'/' + name + u".in"_s))
            return it.key();
    }
    return {};
}

// Every include of a source below srcRoot that the rules do not allow, as "src/<file>:<line>: ...".
QStringList checkIncludes(const QString &srcRoot, const LayerRules &rules)
{
    static const QRegularExpression include(uR"re(^\s*#\s*include\s*([<"])([^>"]+)[>"])re"_s);
    QStringList problems;
    const QDir root(srcRoot);
    QDirIterator files(srcRoot, {u"*.h"_s, u"*.cpp"_s, u"*.h.in"_s}, QDir::Files,
                       QDirIterator::Subdirectories);
    QStringList paths;
    while (files.hasNext())
        paths.append(root.relativeFilePath(files.next()));
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        const QString folder = QFileInfo(path).path();
        if (folder == u".")
            continue; // the project-wide generated headers
        const QString layer = layerOf(rules, folder);
        if (layer.isEmpty()) {
            problems.append(u"src/%1: its folder has no row in src/%2"_s.arg(path, kTableName));
            continue;
        }
        const QStringList lines = readLines(srcRoot + u'/' + path);
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = include.match(lines[i]);
            if (!match.hasMatch())
                continue;
            const QString target = match.captured(2);
            const QString where = u"src/%1:%2: \"%3\""_s.arg(path).arg(i + 1).arg(target);
            QString targetLayer;
            if (target.contains(u'/')) {
                targetLayer = layerOf(rules, QFileInfo(target).path());
            } else if (match.captured(1) == u"\"") {
                bool shared = false;
                targetLayer = layerOfBareInclude(rules, srcRoot, folder, target, &shared);
                if (shared)
                    continue;
                if (targetLayer.isEmpty()) {
                    problems.append(where + u" is no header of src/ nor generated from one"_s);
                    continue;
                }
            }
            if (targetLayer.isEmpty())
                continue; // a system or library header
            if (targetLayer == layer || rules.layers.value(layer).contains(targetLayer) ||
                rules.headers.value(layer).contains(target))
                continue;
            problems.append(where + u" is in layer %1, which %2 may not use (src/%3)"_s.arg(
                                        targetLayer, layer, kTableName));
        }
    }
    return problems;
}

// Writes the files of a fixture tree below dir/src.
void writeTree(const QString &dir, const QHash<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = dir + u"/src/"_s + it.key();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
}

const QByteArray kFixtureTable = R"(# a comment line
records:
model:    records
config:   model records   # a comment after a row
platform: records
update:   platform records
ui:       records
ui/pages: ui records
ui/pages: platform/systemqueries.h
ui/shell: ui/pages ui
)";

// The fixture's layer folders, each with one header, so that the table's names exist.
QHash<QString, QByteArray> fixtureBase()
{
    QHash<QString, QByteArray> files{{u"layers.txt"_s, kFixtureTable},
                                     {u"version.h.in"_s, "#define V 1\n"},
                                     {u"update/updatebuild.h.in"_s, "#define K 1\n"},
                                     {u"platform/systemqueries.h"_s, "#pragma once\n"},
                                     {u"platform/desktopproxy.h"_s, "#pragma once\n"}};
    for (const char *layer : {"records", "model", "config", "ui", "ui/pages", "ui/shell"})
        files.insert(QLatin1String(layer) + u"/a.h"_s, "#pragma once\n");
    return files;
}

} // namespace

class LayerRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sourceTreeKeepsTheTable();
    void reportsForbiddenIncludes_data();
    void reportsForbiddenIncludes();
    void reportsFaultsOfTheTable();
};

// The project itself: the table reads cleanly and every include of src/ is one it allows.
void LayerRulesTest::sourceTreeKeepsTheTable()
{
    const QString srcRoot = QStringLiteral(ZORTA_SOURCE_DIR "/src");
    const LayerRules rules = readLayerRules(srcRoot);
    QVERIFY2(rules.problems.isEmpty(), qPrintable(rules.problems.join(u'\n')));
    QVERIFY(rules.layers.contains(u"records"_s) && rules.layers.contains(u"ui/shell"_s));
    const QStringList problems = checkIncludes(srcRoot, rules);
    QVERIFY2(problems.isEmpty(), qPrintable(u"\n"_s + problems.join(u'\n')));
}

void LayerRulesTest::reportsForbiddenIncludes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected"); // the "file:line" of each report, in order

    QTest::addRow("a layer it may use") << u"config/b.cpp"_s
                                        << QByteArray("#include \"config/a.h\"\n"
                                                      "#include \"model/a.h\"\n"
                                                      "#include \"records/a.h\"\n")
                                        << QStringList{};
    QTest::addRow("a layer beside it")
        << u"platform/b.h"_s << QByteArray("#pragma once\n\n#include \"model/a.h\"\n")
        << QStringList{u"src/platform/b.h:3"_s};
    QTest::addRow("a layer above it")
        << u"records/b.cpp"_s << QByteArray("#include \"records/a.h\"\n#  include \"ui/a.h\"\n")
        << QStringList{u"src/records/b.cpp:2"_s};
    QTest::addRow("only the header named")
        << u"ui/pages/b.cpp"_s
        << QByteArray(
               "#include \"platform/systemqueries.h\"\n#include \"platform/desktopproxy.h\"\n")
        << QStringList{u"src/ui/pages/b.cpp:2"_s};
    QTest::addRow("a header named for another layer only")
        << u"ui/b.cpp"_s << QByteArray("#include \"platform/systemqueries.h\"\n")
        << QStringList{u"src/ui/b.cpp:1"_s};
    QTest::addRow("a nested layer is not its parent")
        << u"ui/pages/b.cpp"_s << QByteArray("#include \"ui/a.h\"\n#include \"ui/shell/a.h\"\n")
        << QStringList{u"src/ui/pages/b.cpp:2"_s};
    QTest::addRow("in angle brackets too")
        << u"platform/b.cpp"_s << QByteArray("#include <QString>\n#include <model/a.h>\n")
        << QStringList{u"src/platform/b.cpp:2"_s};
    QTest::addRow("generated headers")
        << u"model/b.cpp"_s
        << QByteArray(
               "#include \"version.h\"\n#include \"updatebuild.h\"\n#include \"nothing.h\"\n")
        << QStringList{u"src/model/b.cpp:2"_s, u"src/model/b.cpp:3"_s};
    QTest::addRow("a folder without a row")
        << u"extra/b.cpp"_s << QByteArray("#include \"records/a.h\"\n")
        << QStringList{u"src/extra/b.cpp"_s};
}

void LayerRulesTest::reportsForbiddenIncludes()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QHash<QString, QByteArray> files = fixtureBase();
    files.insert(path, text);
    writeTree(dir.path(), files);

    const LayerRules rules = readLayerRules(dir.path() + u"/src"_s);
    QVERIFY2(rules.problems.isEmpty(), qPrintable(rules.problems.join(u'\n')));
    const QStringList problems = checkIncludes(dir.path() + u"/src"_s, rules);
    QStringList places;
    for (const QString &problem : problems)
        places.append(problem.section(u": "_s, 0, 0));
    QCOMPARE(places, expected);
    // A report names the include, its layer and the rule it breaks.
    if (QTest::currentDataTag() == QByteArrayLiteral("a layer beside it")) {
        QCOMPARE(problems.value(0),
                 u"src/platform/b.h:3: \"model/a.h\" is in layer model, which platform may not use "
                 u"(src/layers.txt)"_s);
    }
}

// A row of an unknown folder, or a permission of a header that is not there (renamed, say),
// is a fault of the table, not a silent permission.
void LayerRulesTest::reportsFaultsOfTheTable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QHash<QString, QByteArray> files = fixtureBase();
    files.insert(u"layers.txt"_s, kFixtureTable + "gone: records\n"
                                                  "ui/pages: platform/renamed.h\n"
                                                  "model records\n");
    writeTree(dir.path(), files);

    const LayerRules rules = readLayerRules(dir.path() + u"/src"_s);
    QCOMPARE(rules.problems,
             (QStringList{u"src/layers.txt:11: a row needs a folder of src/ and a colon"_s,
                          u"src/layers.txt:13: a row needs a folder of src/ and a colon"_s,
                          u"src/layers.txt:12: \"platform/renamed.h\" is neither a layer nor a "
                          u"header of src/"_s}));
}

QTEST_GUILESS_MAIN(LayerRulesTest)
#include "tst_layerrules.moc"
