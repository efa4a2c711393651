/*
 * Checks that control and direction characters vanish, outer spaces are trimmed and line feeds
 * survive only on request.
 */
#include "model/controlchars.h"

#include "texttestutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testtext::u16;

class TestControlChars : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stripControls();
};

void TestControlChars::stripControls()
{
    const QString text = u16(u" \u200Ea\tb\nc\u007F\u0085\u202Ed\u2069\u0000 ");
    QCOMPARE(zorta::stripControls(text, false), u"abcd"_s);
    QCOMPARE(zorta::stripControls(text, true), u"ab\ncd"_s);
    // Even kept line feeds are trimmed at the ends, leaving nothing.
    QCOMPARE(zorta::stripControls(u"\n\n"_s, true), QString());
}

QTEST_GUILESS_MAIN(TestControlChars)
#include "tst_controlchars.moc"
