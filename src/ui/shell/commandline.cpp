#include "ui/shell/commandline.h"

#include "model/sharelink.h"
#include "version.h"

namespace zorta::ui {

QByteArray versionOutput()
{
    return QByteArray("Zorta VPN ") + kAppVersion + '\n';
}

QByteArray usageOutput()
{
    // The link form in the first line is part of the exact text users and scripts see.
    return QByteArray("Zorta VPN ") + kAppVersion +
           "\nUsage: zorta-vpn [--minimized] [zortavpn://add/<subscription URL> | <server key>]\n"
           "       zorta-vpn --quit       close the running instance (restores the system "
           "proxy)\n"
           "       zorta-vpn --version\n";
}

QString findLinkArgument(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString text = arguments.at(i).trimmed();
        if (text.startsWith(u"--"))
            continue;
        if (text.startsWith(u"rirevizo:", Qt::CaseInsensitive) ||
            text.startsWith(u"zorta:", Qt::CaseInsensitive) || isSupportedLink(text))
            return text;
    }
    return {};
}

} // namespace zorta::ui
