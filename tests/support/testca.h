#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zorta::test {

// A throw-away certificate authority and one server certificate signed by it, made at test time
// with the openssl command-line tool. The server certificate names "localhost", 127.0.0.1 and the
// extra host names given to create().
class TestCa
{
public:
    // Returns false (see error()) when openssl is missing or fails.
    bool create(const QStringList &extraHosts = {});
    QString error() const { return m_error; }

    QSslCertificate caCertificate() const { return m_ca; }
    QList<QSslCertificate> serverChain() const { return m_chain; }
    QSslKey serverKey() const { return m_key; }
    QString caCertPath() const;
    QString serverCertPath() const; // PEM, server certificate first, then the CA
    QString serverKeyPath() const;  // PEM private key (EC)

    // A server-side configuration presenting the server certificate.
    QSslConfiguration serverConfiguration() const;
    // Adds the CA to this process's default TLS configuration, so every QNetworkAccessManager
    // and QSslSocket created afterwards trusts it. Undo with untrustInProcess().
    void trustInProcess() const;
    void untrustInProcess() const;

private:
    QTemporaryDir m_dir;
    QString m_error;
    QSslCertificate m_ca;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};

} // namespace zorta::test
