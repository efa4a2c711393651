/*
 * Checks that passing profiles through one RepeatedParts object alters no value, while equal parts
 * end up in the same block of memory. The profiles start out alike except for id, server and
 * source, so a test can vary one part at a time. All share() calls of a test go to the same object
 * before anything is compared. A later write to one profile must leave the others as they were.
 */
#include "records/repeatedparts.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

Profile server(const QString &address)
{
    Profile p;
    p.id = address;
    p.protocol = ProtocolId::Vless;
    p.server = address;
    p.port = 443;
    p.uuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
    p.flow = u"xtls-rprx-vision"_s;
    p.encryption = u"none"_s;
    TlsOptions tls;
    tls.sni = u"www.example.com"_s;
    tls.fp = u"chrome"_s;
    tls.alpn = QStringList{u"h2"_s, u"http/1.1"_s};
    p.tls = tls;
    TransportOptions transport;
    transport.type = u"ws"_s;
    transport.path = u"/ws"_s;
    p.transport = transport;
    p.source = QString(u"vless://"_s + address);
    return p;
}

// The block a part is held in.
template<typename T> const void *blockOf(const SharedOptional<T> &part)
{
    // The const reference selects const access, whereas the tests write through non-const access.
    // The part must hold a value, since it is dereferenced.
    return &*part;
}

} // namespace

class TestRepeatedParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sharingKeepsEveryValue();
    void equalPartsAreHeldOnce();
};

void TestRepeatedParts::sharingKeepsEveryValue()
{
    // Profiles whose parts differ in one member each from the first: none may take another's.
    QList<Profile> profiles;
    profiles << server(u"a.example"_s);
    Profile p = server(u"b.example"_s);
    p.tls->insecure = true;
    profiles << p;
    p = server(u"c.example"_s);
    p.tls->disableSni = true;
    profiles << p;
    p = server(u"d.example"_s);
    // Same two entries in reverse: order counts, so this list must not be merged with the usual
    // one.
    p.tls->alpn = QStringList{u"http/1.1"_s, u"h2"_s};
    profiles << p;
    p = server(u"e.example"_s);
    p.tls->alpn.reset();
    profiles << p;
    p = server(u"f.example"_s);
    p.tls->pin = QString();
    profiles << p;
    p = server(u"g.example"_s);
    p.tls->sni.reset();
    // The text that sni holds elsewhere now sits in spx, so equal text must not make the two
    // members interchangeable.
    p.tls->spx = u"www.example.com"_s;
    profiles << p;
    p = server(u"h.example"_s);
    p.transport->extra = QJsonObject{{u"x"_s, 1}};
    profiles << p;
    p = server(u"i.example"_s);
    p.transport->host = u"/ws"_s;
    p.transport->path.reset();
    profiles << p;
    p = server(u"j.example"_s);
    // An empty flow is still a set one, unlike a reset part. Encryption takes the text that flow
    // has in the other profiles.
    p.flow = QString();
    p.encryption = u"xtls-rprx-vision"_s;
    profiles << p;
    p = server(u"k.example"_s);
    p.tls.reset();
    p.transport.reset();
    p.uuid.reset();
    p.password = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
    profiles << p;

    // Taken before share() runs. The non-const loop below detaches profiles from this implicitly
    // shared list.
    const QList<Profile> before = profiles;
    RepeatedParts repeated;
    for (Profile &profile : profiles)
        repeated.share(profile);
    for (qsizetype i = 0; i < profiles.size(); ++i)
        QVERIFY2(profiles.at(i) == before.at(i), qPrintable(profiles.at(i).server));
}

void TestRepeatedParts::equalPartsAreHeldOnce()
{
    Profile a = server(u"a.example"_s);
    Profile b = server(u"b.example"_s);
    Profile c = server(u"c.example"_s);
    // Only fp differs from a, so c needs its own tls block but can still share the sni text.
    c.tls->fp = u"firefox"_s;
    RepeatedParts repeated;
    repeated.share(a);
    repeated.share(b);
    repeated.share(c);
    QCOMPARE(blockOf(b.tls), blockOf(a.tls));
    QCOMPARE(blockOf(b.transport), blockOf(a.transport));
    QCOMPARE(blockOf(b.flow), blockOf(a.flow));
    QVERIFY(blockOf(c.tls) != blockOf(a.tls));
    // A part that differs still takes the texts it has in common.
    QCOMPARE(std::as_const(c).tls->sni->constData(), std::as_const(a).tls->sni->constData());
    QCOMPARE(std::as_const(b).uuid->constData(), std::as_const(a).uuid->constData());

    // A change to one profile shows in no other.
    b.tls->sni = u"other.example"_s;
    b.transport->path = u"/other"_s;
    *b.flow = u"other"_s;
    QCOMPARE(*a.tls->sni, u"www.example.com"_s);
    QCOMPARE(*a.transport->path, u"/ws"_s);
    QCOMPARE(*a.flow, u"xtls-rprx-vision"_s);
    // Compares with a freshly built profile, which also covers the members not checked one by one
    // above.
    QVERIFY(a == server(u"a.example"_s));
}

QTEST_APPLESS_MAIN(TestRepeatedParts)
#include "tst_repeatedparts.moc"
