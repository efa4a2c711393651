/*
 * Checks that lists of core processes are accepted or refused as a whole. Specs are built from two
 * JSON texts, one acceptable and one not, and go in either singly through add() or together
 * through checkProcesses(). A refusal must give an error text and leave the list as it was.
 */
#include "runtime/checkedprocesses.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// Malformed JSON is not reported here: it would parse to a null document and give the spec an
// empty configuration.
CoreProcessSpec singBox(const char *json)
{
    CoreProcessSpec spec;
    spec.core = CoreSingBox;
    spec.role = u"main"_s;
    spec.config = QJsonDocument::fromJson(json).object();
    return spec;
}

const char kAccepted[] =
    R"({"inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":20800}],)"
    R"("outbounds":[{"type":"direct","tag":"direct"}]})";
// Differs from kAccepted only in the port, 80 instead of 20800, so the port alone causes the
// refusal.
const char kRefused[] = R"({"inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":80}],)"
                        R"("outbounds":[{"type":"direct","tag":"direct"}]})";

} // namespace

class TestCheckedProcesses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedSecondSpecLeavesNothing()
    {
        CheckedProcessList out(QString{});
        QVERIFY(out.add(singBox(kAccepted), nullptr));
        QString error;
        // The good spec comes first, so a check that filled `out` as it went would leave a
        // different list behind.
        QVERIFY(!checkProcesses({singBox(kAccepted), singBox(kRefused)}, QString{}, &out, &error));
        QVERIFY(!error.isEmpty());
        // The caller's list from before is kept, not half-replaced.
        QCOMPARE(out.size(), 1);
    }

    void refusedAddKeepsList()
    {
        CheckedProcessList list(QString{});
        QVERIFY(list.add(singBox(kAccepted), nullptr));
        QString error;
        QVERIFY(!list.add(singBox(kRefused), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(list.size(), 1);
    }

    void acceptedKeepsOrderAndFields()
    {
        CoreProcessSpec front = singBox(kAccepted);
        front.role = u"front"_s;
        front.readyPort = 20800;
        CheckedProcessList out(QString{});
        QString error;
        QVERIFY2(checkProcesses({singBox(kAccepted), front}, QString{}, &out, &error),
                 qPrintable(error));
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.processes().at(0).role, u"main"_s);
        QCOMPARE(out.processes().at(1).role, u"front"_s);
        QCOMPARE(out.processes().at(1).readyPort, 20800);
    }
};

QTEST_GUILESS_MAIN(TestCheckedProcesses)
#include "tst_checkedprocesses.moc"
