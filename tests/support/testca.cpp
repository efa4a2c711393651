#include "testca.h"

#include <QFile>
#include <QProcess>

namespace zorta::test {

using namespace Qt::StringLiterals;

namespace {

bool runOpenssl(const QStringList &args, const QString &dir, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(u"openssl"_s, args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = u"openssl %1 failed: %2 %3"_s.arg(args.value(0), p.errorString(),
                                                   QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

} // namespace

QString TestCa::caCertPath() const
{
    return m_dir.filePath(u"ca.crt"_s);
}

QString TestCa::serverCertPath() const
{
    return m_dir.filePath(u"chain.crt"_s);
}

QString TestCa::serverKeyPath() const
{
    return m_dir.filePath(u"server.key"_s);
}

bool TestCa::create(const QStringList &extraHosts)
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return false;
    }
    const QString dir = m_dir.path();
    QStringList names = {u"DNS:localhost"_s, u"IP:127.0.0.1"_s};
    for (const QString &host : extraHosts)
        names.append(u"DNS:"_s + host);
    {
        QFile ext(m_dir.filePath(u"server.ext"_s));
        if (!ext.open(QIODevice::WriteOnly)) {
            m_error = ext.errorString();
            return false;
        }
        ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                  "keyUsage=digitalSignature,keyEncipherment\nsubjectAltName=" +
                  names.join(u',').toUtf8() + '\n');
    }
    const QStringList ec = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                            u"-nodes"_s};
    if (!runOpenssl(QStringList{u"req"_s, u"-x509"_s} + ec +
                        QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.crt"_s, u"-days"_s,
                                    u"2"_s, u"-subj"_s, u"/CN=Zorta Test CA"_s, u"-addext"_s,
                                    u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                    u"keyUsage=critical,keyCertSign,cRLSign"_s},
                    dir, &m_error) ||
        !runOpenssl(QStringList{u"req"_s} + ec +
                        QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s,
                                    u"-subj"_s, u"/CN=localhost"_s},
                    dir, &m_error) ||
        !runOpenssl({u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.crt"_s,
                     u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.crt"_s,
                     u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s},
                    dir, &m_error))
        return false;

    QFile caFile(caCertPath());
    QFile serverFile(m_dir.filePath(u"server.crt"_s));
    QFile keyFile(serverKeyPath());
    if (!caFile.open(QIODevice::ReadOnly) || !serverFile.open(QIODevice::ReadOnly) ||
        !keyFile.open(QIODevice::ReadOnly)) {
        m_error = u"cannot read the generated certificates"_s;
        return false;
    }
    const QByteArray caPem = caFile.readAll();
    const QByteArray serverPem = serverFile.readAll();
    m_ca = QSslCertificate(caPem, QSsl::Pem);
    m_chain = {QSslCertificate(serverPem, QSsl::Pem), m_ca};
    m_key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    QFile chainFile(serverCertPath());
    if (!chainFile.open(QIODevice::WriteOnly) || chainFile.write(serverPem + caPem) < 0) {
        m_error = chainFile.errorString();
        return false;
    }
    if (m_ca.isNull() || m_chain.constFirst().isNull() || m_key.isNull()) {
        m_error = u"the generated certificates do not load"_s;
        return false;
    }
    return true;
}

QSslConfiguration TestCa::serverConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(m_chain);
    config.setPrivateKey(m_key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

void TestCa::trustInProcess() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(m_ca);
    QSslConfiguration::setDefaultConfiguration(config);
}

void TestCa::untrustInProcess() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    cas.removeAll(m_ca);
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace zorta::test
