/*
 * Checks the parsing of AnyTLS, NaiveProxy and SSH links into profiles. Each row pairs a link with
 * either the JSON of the resulting profile or "error: " and the message, and one slot compares
 * both sides as text. The rows fix the defaults, which query parameters are read, and which error
 * wins when a link has several faults.
 */
#include "linktestutil.h"

#include <QTest>

using namespace zorta;
using namespace zorta::test;

class TestAnyTlsNaiveSshLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void TestAnyTlsNaiveSshLink::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    // AnyTLS
    QTest::addRow("anytls full")
        << "anytls://p%2Fw@h.example:443?sni=s.example&peer=p.example&alpn=h2,http/1.1"
           "&fp=chrome&insecure=1#A"
        << R"({"name":"A","protocol":"anytls","server":"h.example","port":443,"password":"p/w",
              "tls":{"sni":"s.example","alpn":["h2","http/1.1"],"fp":"chrome",
              "insecure":true}})";
    // The tls object is present even without any parameter, and the name falls back to host and
    // port.
    QTest::addRow("anytls minimal")
        << "anytls://pw@h.example:443"
        << R"({"name":"h.example:443","protocol":"anytls","server":"h.example","port":443,
              "password":"pw","tls":{}})";
    // "peer" and "allowInsecure" work as substitutes, but "fingerprint" does not: only "fp" sets
    // the value.
    QTest::addRow("anytls peer and allowInsecure")
        << "anytls://pw@h.example:443?peer=p.example&allowInsecure=true&fingerprint=firefox"
        << R"({"name":"h.example:443","protocol":"anytls","server":"h.example","port":443,
              "password":"pw","tls":{"sni":"p.example","insecure":true}})";
    QTest::addRow("anytls without password") << "anytls://h.example:443"
                                             << "error: AnyTLS без пароля";
    // This link lacks a password and a port; the password is reported, so the order of the checks
    // is part of the result.
    QTest::addRow("anytls credentials checked before port") << "anytls://h.example"
                                                            << "error: AnyTLS без пароля";
    QTest::addRow("anytls without port") << "anytls://pw@h.example"
                                         << "error: некорректный порт «»";

    // NaiveProxy
    QTest::addRow("naive https")
        << "naive+https://user:p%3Aw:x@h.example:443?sni=s.example&alpn=h2#N"
        << R"({"name":"N","protocol":"naive","server":"h.example","port":443,
              "username":"user","password":"p:w:x","tls":{"sni":"s.example"}})";
    // The scheme is matched without regard to case, and its "quic" half ends up as an option.
    QTest::addRow("naive quic")
        << "NAIVE+QUIC://user:pw@h.example:443"
        << R"({"name":"h.example:443","protocol":"naive","server":"h.example","port":443,
              "username":"user","password":"pw","tls":{},"opts":{"quic":true}})";
    // A missing password is stored as an empty one, whereas the SSH row with only a user has no
    // password field.
    QTest::addRow("naive user only")
        << "naive+https://user@h.example:443"
        << R"({"name":"h.example:443","protocol":"naive","server":"h.example","port":443,
              "username":"user","password":"","tls":{}})";
    // Decoding before the split would cut this user name at its escaped colon.
    QTest::addRow("naive escaped colon stays in the user name")
        << "naive+https://us%3Aer:pw@h.example:443"
        << R"({"name":"h.example:443","protocol":"naive","server":"h.example","port":443,
              "username":"us:er","password":"pw","tls":{}})";
    QTest::addRow("naive without credentials") << "naive+quic://h.example"
                                               << "error: NaiveProxy без логина/пароля";

    // SSH
    QTest::addRow("ssh without user")
        << "ssh://h.example:22"
        << R"({"name":"h.example:22","protocol":"ssh","server":"h.example","port":22,
              "username":"root"})";
    QTest::addRow("ssh user only")
        << "ssh://admin@h.example:2222#Box"
        << R"({"name":"Box","protocol":"ssh","server":"h.example","port":2222,
              "username":"admin"})";
    // An empty user name is treated like a missing one and becomes "root", while the password is
    // still used.
    QTest::addRow("ssh empty user with password")
        << "ssh://:s%20ecret@h.example:22"
        << R"({"name":"h.example:22","protocol":"ssh","server":"h.example","port":22,
              "username":"root","password":"s ecret"})";
    // The colon alone makes the difference: "admin:" has an empty password and "admin" has none.
    QTest::addRow("ssh empty password kept")
        << "ssh://admin:@h.example:22"
        << R"({"name":"h.example:22","protocol":"ssh","server":"h.example","port":22,
              "username":"admin","password":""})";
    // No query parameter reaches the profile, so a link cannot name a key file on this machine.
    QTest::addRow("ssh escaped colon and ignored query")
        << "ssh://ad%3Amin:pw:2@h.example:22?private_key_path=/root/.ssh/id&sni=x"
        << R"({"name":"h.example:22","protocol":"ssh","server":"h.example","port":22,
              "username":"ad:min","password":"pw:2"})";
    QTest::addRow("ssh without port") << "ssh://root@h.example"
                                      << "error: некорректный порт «»";
    QTest::addRow("ssh without host") << "ssh://root@:22"
                                      << "error: в ссылке нет адреса сервера";
}

void TestAnyTlsNaiveSshLink::parse()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(parsedText(link), expectedText(expected));
}

QTEST_GUILESS_MAIN(TestAnyTlsNaiveSshLink)
#include "tst_link_anytls_naive_ssh.moc"
