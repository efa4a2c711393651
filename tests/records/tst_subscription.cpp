/*
 * Checks the JSON form of a Subscription in both directions: how missing, mistyped and
 * out-of-range values are read, and which keys are written. Round trips pass through compact text,
 * so number and string formatting is tested along with the key mapping. The mistyped cases form a
 * table whose expected objects are the record written back after reading, so a rejected optional
 * value shows up as a missing key. The toString overloads let failed comparisons print that same
 * JSON.
 */
#include "records/subscription.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QtTest>

#include <limits>

using namespace Qt::StringLiterals;

using namespace zorta;

// Readable failure output for QCOMPARE.
char *toString(const QJsonObject &object)
{
    // QTest frees the returned buffer with delete[], and the byte array is a temporary that dies
    // with this statement, so the text has to be copied.
    return qstrdup(QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

namespace zorta {
// Placed in zorta so that QTest finds it by argument-dependent lookup. The call inside needs the
// leading :: because this overload hides the global one.
char *toString(const Subscription &subscription)
{
    return ::toString(subscriptionToJson(subscription));
}
} // namespace zorta

namespace {

// Goes through the stored text form, as the store file does.
QJsonObject throughText(const QJsonObject &object)
{
    return QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)).object();
}

Subscription fullSubscription()
{
    Subscription s;
    s.id = u"0123456789abcdef"_s;
    s.name = u"Провайдер"_s;
    s.url = u"https://example.com/sub?token=x"_s;
    s.updatedAt = Q_INT64_C(1734430000123);
    s.updateInterval = 24;
    s.upload = Q_INT64_C(9007199254740993); // not representable as a double
    // As a double this would round up to 2^63, one past the range, so it comes back intact only if
    // integers stay integers.
    s.download = std::numeric_limits<qint64>::max();
    // Negative and zero are set values here and must not be confused with an absent one.
    s.total = -1;
    s.expire = 0;
    s.supportUrl = u"https://t.me/support"_s;
    s.webPageUrl = QString();
    s.announce = u"Новости\nвторая строка"_s;
    s.lastError = u"ошибка"_s;
    s.hwidLimited = true;
    s.customName = true;
    return s;
}

} // namespace

class TestSubscription : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyObjectGivesDefaults()
    {
        const Subscription s = subscriptionFromJson(QJsonObject());
        QCOMPARE(s, Subscription());
        QVERIFY(s.id.isEmpty() && s.name.isEmpty() && s.url.isEmpty());
        // These test for presence, not for zero: a stored expire of 0 would count as set.
        QVERIFY(!s.updatedAt && !s.updateInterval && !s.upload && !s.download && !s.total &&
                !s.expire);
        QVERIFY(!s.supportUrl && !s.webPageUrl && !s.announce && !s.lastError);
        QVERIFY(!s.hwidLimited && !s.customName);
    }

    void defaultWritesOnlyIdentity()
    {
        Subscription s;
        s.id = u"id1"_s;
        const QJsonObject o = subscriptionToJson(s);
        // The three identity keys are written even when empty, while unset optionals and false
        // flags leave no key.
        QCOMPARE(o, (QJsonObject{{"id", "id1"}, {"name", ""}, {"url", ""}}));
    }

    void fullRecordWritesEveryKey()
    {
        const QJsonObject o = subscriptionToJson(fullSubscription());
        // One key for each field that fullSubscription() sets; a new field has to be added there
        // and counted here.
        QCOMPARE(o.size(), 15);
        QCOMPARE(o.value("upload").toInteger(), Q_INT64_C(9007199254740993));
        QCOMPARE(o.value("expire"), QJsonValue(0));
        QCOMPARE(o.value("webPageUrl"), QJsonValue(QString()));
        QCOMPARE(o.value("hwidLimited"), QJsonValue(true));
        QCOMPARE(o.value("customName"), QJsonValue(true));
    }

    void roundTripsThroughStoredText()
    {
        const Subscription full = fullSubscription();
        QCOMPARE(subscriptionFromJson(throughText(subscriptionToJson(full))), full);

        Subscription sparse;
        sparse.id = u"x"_s;
        sparse.lastError = QString(); // present and empty stays present
        const QJsonObject written = subscriptionToJson(sparse);
        QCOMPARE(written.value("lastError"), QJsonValue(QString()));
        const Subscription back = subscriptionFromJson(throughText(written));
        QCOMPARE(back, sparse);
        QVERIFY(back.lastError.has_value());
    }

    void mistypedValues_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("expected"); // subscriptionToJson of what was read

        const QJsonObject empty{{"id", ""}, {"name", ""}, {"url", ""}};
        // Starts from the three empty identity keys, which the writer puts out in every case, and
        // adds the members a row expects on top.
        auto with = [&](std::initializer_list<std::pair<const char *, QJsonValue>> members) {
            QJsonObject o = empty;
            for (const auto &[key, value] : members)
                o.insert(QLatin1String(key), value);
            return o;
        };

        // Text is not parsed as a number, so total stays unset and its key is missing from the
        // result.
        QTest::addRow("total as text") << QJsonObject{{"total", "1000"}} << empty;
        QTest::addRow("expire zero") << QJsonObject{{"expire", 0}} << with({{"expire", 0}});
        // Fractions are cut toward zero, not rounded: 1.9 gives 1 and -2.5 gives -2.
        QTest::addRow("fractional truncates") << QJsonObject{{"updatedAt", 1.9}, {"upload", -2.5}}
                                              << with({{"updatedAt", 1}, {"upload", -2}});
        // 1e30 lies far beyond the qint64 maximum of about 9.22e18, so it ends at the nearest
        // limit. A plain cast of such a double would be undefined.
        QTest::addRow("huge saturates") << QJsonObject{{"download", 1e30}, {"total", -1e30}}
                                        << with({{"download", std::numeric_limits<qint64>::max()},
                                                 {"total", std::numeric_limits<qint64>::min()}});
        // Neither becomes a number: null does not read as 0, nor true as 1.
        QTest::addRow("null and bool numbers")
            << QJsonObject{{"updateInterval", QJsonValue::Null}, {"expire", true}} << empty;
        // The number 5 does not turn into "5"; a wrong type leaves the identity field empty.
        QTest::addRow("non-string identity")
            << QJsonObject{{"id", 5}, {"name", QJsonArray{"a"}}, {"url", QJsonObject{}}} << empty;
        QTest::addRow("non-string optionals")
            << QJsonObject{{"supportUrl", 1}, {"announce", QJsonValue::Null}, {"lastError", false}}
            << empty;
        QTest::addRow("flags need booleans")
            << QJsonObject{{"hwidLimited", "true"}, {"customName", 1}} << empty;
        // An explicit false reads the same as a missing key, so it disappears when written back.
        QTest::addRow("false flags not written")
            << QJsonObject{{"hwidLimited", false}, {"customName", false}} << empty;
        QTest::addRow("unknown keys dropped") << QJsonObject{{"extra", "x"}} << empty;
    }

    void mistypedValues()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, expected);
        QCOMPARE(subscriptionToJson(subscriptionFromJson(input)), expected);
    }
};

QTEST_GUILESS_MAIN(TestSubscription)
#include "tst_subscription.moc"
