/*
 * Checks that LinkText gives back a link's text code unit by code unit, even when the text is not
 * valid UTF-16 and could not survive UTF-8. One test takes awkward texts through a LinkText and
 * through a profile's stored JSON object. The other puts texts that differ in a single code unit
 * into a QSet, which relies on LinkText's equality and hash together.
 */
#include "records/linktext.h"
#include "records/records.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// The code units of a text, for a failure message that shows what a QString comparison hides.
QString units(const QString &text)
{
    QStringList hex;
    for (QChar c : text)
        hex << QString::number(c.unicode(), 16);
    return hex.join(u' ');
}

} // namespace

class TestLinkText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsTheTextExactly_data();
    void keepsTheTextExactly();
    void textsUtf8WouldMergeStayApart();
};

void TestLinkText::keepsTheTextExactly_data()
{
    QTest::addColumn<QString>("text");

    const QString base = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@one.example:443"_s;
    QTest::addRow("ASCII") << base + u"?security=tls&sni=a.example#Name"_s;
    // Broken percent escapes must stay as typed; decoding and encoding them again would change the
    // text.
    QTest::addRow("odd percent escapes") << base + u"?path=%2F%zz%&x=%C3%28%%25#%E0%A4%"_s;
    QTest::addRow("Cyrillic and emoji as they are") << base + u"#🇩🇪 Москва | VIP"_s;
    // The surrogate is appended as a QChar because a C++ string literal may not name a lone
    // surrogate.
    QTest::addRow("lone high surrogate at the end") << base + u"#a"_s + QChar(0xD800);
    QTest::addRow("lone low surrogate inside") << base + u"#"_s + QChar(0xDC00) + u"b"_s;
    QTest::addRow("surrogates in the wrong order") << base + u"#"_s + QChar(0xDC00) + QChar(0xD800);
    QTest::addRow("byte-order mark first") << QChar(0xFEFF) + base;
    QTest::addRow("byte-order mark and lone surrogate") << QChar(0xFEFF) + base + QChar(0xDBFF);
    QTest::addRow("replacement, noncharacter and NUL")
        << base + u"#\uFFFD\uFFFF"_s + QChar(0) + u"\u00FF"_s;
    QTest::addRow("empty") << QString();
}

void TestLinkText::keepsTheTextExactly()
{
    QFETCH(QString, text);

    const LinkText link(text);
    // Comes before the plain comparison so that a failure prints the hex units instead of two
    // strings that may look alike.
    QCOMPARE(units(link.toString()), units(text));
    QCOMPARE(link.toString(), text);
    QCOMPARE(link.isEmpty(), text.isEmpty());
    // Building from pointer and size makes a second buffer, so the equality below has to come from
    // the contents and not from shared data.
    const LinkText again(QString(text.constData(), text.size()));
    QVERIFY(link == again);
    // Equal links must hash alike under the same seed, or a QSet lookup would miss them.
    QCOMPARE(qHash(link, 7), qHash(again, 7));
    QVERIFY(link == text);

    // Through a profile's stored object, as the store reads it back.
    Profile profile;
    profile.id = u"x"_s;
    profile.source = text;
    // Only the object form is used here, without turning it into UTF-8 text, where a lone
    // surrogate would be lost.
    const Profile read = profileFromJson(profileToJson(profile));
    QVERIFY(read.source);
    QCOMPARE(units(read.source->toString()), units(text));
    QVERIFY(read == profile);
}

void TestLinkText::textsUtf8WouldMergeStayApart()
{
    // UTF-8 turns a lone surrogate into '?' (or U+FFFD in other converters): links that differ
    // only there are different links and stay so.
    const QString base = u"ss://YWVzLTI1Ni1nY206cGFzcw@h.example:1#a"_s;
    const QList<QString> texts = {base + QChar(0xD800), base + u"?"_s, base + QChar(0xFFFD),
                                  base + QChar(0xDC00), base};
    QSet<LinkText> links;
    for (const QString &text : texts)
        links.insert(LinkText(text));
    // A smaller set would mean that two different links were taken for one.
    QCOMPARE(links.size(), texts.size());
    for (const QString &text : texts)
        QVERIFY(links.contains(LinkText(text)));
    // The pair that UTF-8 would merge, this time compared as a LinkText against a plain QString.
    QVERIFY(!(LinkText(texts.at(0)) == texts.at(1)));
}

QTEST_APPLESS_MAIN(TestLinkText)
#include "tst_linktext.moc"
