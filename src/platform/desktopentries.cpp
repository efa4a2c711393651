#include "platform/desktopentries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace zorta::platform {

namespace {

const QString kEntryFile = u"zorta-vpn.desktop"_s;
const QString kRestoreEntryFile = u"zorta-vpn-restore-proxy.desktop"_s;

QString quotedProgram()
{
    return desktopExecQuote(QCoreApplication::applicationFilePath());
}

QString readUtf8(const QString &path, bool *ok = nullptr)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

QString autostartDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/autostart");
}

QString appIconName()
{
    const QString name = u"zorta-vpn"_s;
    if (QFileInfo::exists(u"/usr/share/icons/hicolor/512x512/apps/zorta-vpn.png"_s) ||
        QFileInfo::exists(u"/usr/local/share/icons/hicolor/512x512/apps/zorta-vpn.png"_s))
        return name;
    const QString local = QCoreApplication::applicationDirPath() + QLatin1String("/zorta-vpn.png");
    return QFileInfo::exists(local) ? local : name;
}

QString desktopExecQuote(const QString &argument)
{
    static const QRegularExpression plain(u"^[A-Za-z0-9_@+=:,./-]+$"_s);
    if (plain.match(argument).hasMatch())
        return argument;
    QString quoted = u"\""_s;
    for (QChar c : argument) {
        switch (c.unicode()) {
        case u'"':
        case u'$':
        case u'`':
            quoted += QLatin1String("\\\\") + c;
            break;
        case u'\\':
            quoted += QLatin1String("\\\\\\\\");
            break;
        case u'%':
            quoted += QLatin1String("%%");
            break;
        case u'\r':
        case u'\n':
            quoted += u' ';
            break;
        default:
            quoted += c;
        }
    }
    return quoted + u'"';
}

bool writeFileIfChanged(const QString &path, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes)
        return true;
    current.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Written out before the commit, which does not look at whether that write failed: on a full
    // disk a cut-off entry replaced the old one, and the write was reported as done.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void setAutostart(bool on)
{
    const QString path = autostartDir() + u'/' + kEntryFile;
    if (!on) {
        QFile::remove(path);
        return;
    }
    writeFileIfChanged(path,
                       u"[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Zorta VPN\n"
                       "Comment=VPN-клиент\n"
                       "Exec=%1 --autostart\n"
                       "Icon=%2\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n"_s.arg(quotedProgram(), appIconName()));
}

void setRestoreProxyAutostart(bool on)
{
    const QString path = autostartDir() + u'/' + kRestoreEntryFile;
    if (!on) {
        QFile::remove(path);
        return;
    }
    QString exec = quotedProgram() + QLatin1String(" --restore-proxy");
    if (qEnvironmentVariableIsSet("ZORTA_DATA_DIR")) {
        QString dataDir = qEnvironmentVariable("ZORTA_DATA_DIR");
        if (dataDir.isEmpty())
            dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        exec += u' ' + desktopExecQuote(dataDir);
    }
    writeFileIfChanged(path, u"[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Zorta VPN: возврат настроек прокси\n"
                             "Exec=%1\n"
                             "NoDisplay=true\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n"_s.arg(exec));
}

void registerUrlScheme()
{
    const QString program = quotedProgram();
    bool current = false;
    const QStringList dirs =
        QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString &dir : dirs) {
        bool readable = false;
        const QString text = readUtf8(dir + u'/' + kEntryFile, &readable);
        if (!readable)
            continue;
        current = text.contains(QLatin1String("Exec=") + program + u' ') &&
                  text.contains(QLatin1String("x-scheme-handler/rirevizo"));
        break;
    }

    if (!current) {
        const QString appsDir =
            QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        const bool written =
            writeFileIfChanged(appsDir + u'/' + kEntryFile,
                               u"[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Zorta VPN\n"
                               "Comment=VPN-клиент\n"
                               "Exec=%1 %u\n"
                               "Icon=%2\n"
                               "Terminal=false\n"
                               "Categories=Network;\n"
                               "MimeType=x-scheme-handler/rirevizo;x-scheme-handler/zorta;\n"
                               "StartupWMClass=RirevIZO\n"_s.arg(program, appIconName()));
        const QString updater = QStandardPaths::findExecutable(u"update-desktop-database"_s);
        if (written && !updater.isEmpty())
            QProcess::startDetached(updater, {appsDir});
    }

    const QString mimeApps =
        readUtf8(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QLatin1String("/mimeapps.list"));
    if (mimeApps.contains(QLatin1String("x-scheme-handler/rirevizo=") + kEntryFile) &&
        mimeApps.contains(QLatin1String("x-scheme-handler/zorta=") + kEntryFile))
        return;
    const QString xdgMime = QStandardPaths::findExecutable(u"xdg-mime"_s);
    if (!xdgMime.isEmpty())
        QProcess::startDetached(xdgMime, {u"default"_s, kEntryFile, u"x-scheme-handler/rirevizo"_s,
                                          u"x-scheme-handler/zorta"_s});
}

} // namespace zorta::platform
