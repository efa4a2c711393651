// The server search's lower-casing against QString::toLower(), which it stands in for.

#include "ui/pages/serversearch.h"

#include <QRandomGenerator>
#include <QTest>

#include <iterator>

using namespace Qt::StringLiterals;
using namespace zorta::ui;

namespace {

QString lowerCased(const QString &prefix, QStringView text)
{
    QString out = prefix;
    appendLowerCased(out, text);
    return out;
}

// The characters lower-casing can trip on: capitals of several scripts, İ whose lower case is
// two characters, the Kelvin and ohm signs, title case, final and other sigma, ß and capital ß,
// a combining dot, supplementary capitals, a flag's halves and lone surrogates.
const char32_t kTricky[] = {u'A',   u'z',   u'1',   u' ',    0x00C0,  0x00DF, 0x0130, 0x0131,
                            0x01C5, 0x03A3, 0x03C2, 0x0307,  0x0410,  0x042F, 0x0401, 0x1E9E,
                            0x1F88, 0x212A, 0x2126, 0x10400, 0x1F1E9, 0xD83C, 0xDDE9, 0xFFFD};

void appendCharacter(QString &text, char32_t c)
{
    if (c >= 0xD800 && c <= 0xDFFF)
        text.append(QChar(char16_t(c)));
    else
        text.append(QString::fromUcs4(&c, 1));
}

} // namespace

class TestServerSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyCharacterAlone();
    void mixtures_data();
    void mixtures();
    void manyMixtures();
};

// Every code point, and every lone surrogate, as a text of its own and after text already there.
void TestServerSearch::everyCharacterAlone()
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        QString text;
        appendCharacter(text, c);
        const QString expected = u"Ab"_s + text.toLower();
        if (lowerCased(u"Ab"_s, text) != expected)
            QFAIL(qPrintable(u"U+"_s + QString::number(quint32(c), 16)));
    }
}

void TestServerSearch::mixtures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("empty") << QString();
    QTest::addRow("Cyrillic name with a flag") << u"🇩🇪 Германия 4 | VIP"_s;
    QTest::addRow("address") << u"DE-12.Example.COM"_s;
    QTest::addRow("badges") << u"VLESS · Reality · TCP"_s;
    QTest::addRow("dotted capital I amid others") << u"İSTANBUL İi"_s;
    QTest::addRow("lone high surrogate after a change") << u"Ab\xD83C"_s;
    QTest::addRow("lone low surrogate amid changes") << u"A\xDDE9"
                                                        u"B"_s;
    QTest::addRow("lone surrogate before any change") << u"\xD83C"
                                                         u"ab C"_s;
    QTest::addRow("lone surrogate, nothing to change") << u"ab\xDDE9"_s;
    QTest::addRow("dotted capital I then a lone surrogate") << u"İ\xD83C"_s;
    QTest::addRow("supplementary capitals") << u"\U00010400\U00010401 x"_s;
    QTest::addRow("sigma at the end of a word") << u"ΟΔΟΣ ΟΔΟΣ"_s;
}

void TestServerSearch::mixtures()
{
    QFETCH(QString, text);
    QCOMPARE(lowerCased(QString(), text), text.toLower());
    QCOMPARE(lowerCased(u"Prefix "_s, text), u"Prefix "_s + text.toLower());
}

// Texts of up to eight of the tricky characters in every order a fixed sequence gives.
void TestServerSearch::manyMixtures()
{
    QRandomGenerator random(20261218);
    for (int round = 0; round < 100000; ++round) {
        QString text;
        const int length = random.bounded(9);
        for (int i = 0; i < length; ++i)
            appendCharacter(text, kTricky[random.bounded(int(std::size(kTricky)))]);
        if (lowerCased(u"x"_s, text) != u"x"_s + text.toLower()) {
            QString codes;
            for (QChar c : std::as_const(text))
                codes += QString::number(c.unicode(), 16) + u' ';
            QFAIL(qPrintable(codes));
        }
    }
}

QTEST_GUILESS_MAIN(TestServerSearch)
#include "tst_serversearch.moc"
