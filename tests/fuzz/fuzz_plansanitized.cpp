// Every configuration the generators write for a share link must pass the runtime gate
// unchanged: a generated configuration that the gate refuses or rewrites means a valid server that
// fails (or silently changes) at connect time. The exception is an XHTTP "extra" from the link,
// which is the user's own input: the gate may refuse an Xray configuration holding one, or change
// things inside that "extra", but nothing else. The link's server is the user's input as well: the
// gate refuses an Xray configuration whose server names a local socket or a file, and that
// refusal must be about the server alone.
//
// Input layout: the first kSettingsBytes bytes choose the settings and the environment, the rest
// is the share link (UTF-8).
//   byte 0: bit 0 TUN mode, bits 1-2 routing (mod 3), bits 3-4 preferred core (mod 3),
//           bit 5 LAN access, bit 6 IPv6, bit 7 statistics ports
//   byte 1: bits 0-1 TUN stack (mod 3), bits 2-3 log level, bit 4 geo databases present,
//           bit 5 rule-set files present, bit 6 outbound interface known, bit 7 per-app rules
//   bytes 2-3: which lines of kRuleLines the user has (bit i of the 16-bit little-endian mask)
//   bytes 4-5: the list of line i: bit (i mod 8) of byte 4 plus that of byte 5 -> direct, proxy,
//              block
// Links that do not parse (or are no share link) and profiles no core can run are skipped.

#include "config/launchplan.h"
#include "config/unsupportedprofile.h"
#include "model/formaterror.h"
#include "model/sharelink.h"
#include "records/appsettings.h"
#include "runtime/sanitizer.h"

#include "../support/xhttpextra.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

constexpr size_t kSettingsBytes = 6;
// Longer links add nothing but time.
constexpr size_t kMaxLinkBytes = 8 * 1024;

// Rule lines a user may type, the odd and hostile ones included: whatever they hold, the
// generated rules must stay inside what the gate accepts.
constexpr std::array<const char *, 16> kRuleLines = {
    "full:bank.example",
    "*.gov.example",
    "keyword:intra",
    "regexp:^corp\\.(a|b)$",
    "10.20.0.0/16",
    "2001:db8::/32",
    "geosite:private",
    "geoip:ru",
    "ext:/etc/shadow:secret",
    "geosite:../../etc/passwd",
    "geoip:../x",
    "domain:localhost",
    "127.0.0.1",
    "ext:geosite.dat:ru",
    "full:EXAMPLE.COM.",
    "Ünïcode.example",
};

const QStringList kRoutings = {RoutingMode::Global, RoutingMode::BypassLan, RoutingMode::BypassRu};
const QStringList kCores = {PreferredCore::Auto, PreferredCore::SingBox, PreferredCore::Xray};
const QStringList kStacks = {TunStack::Mixed, TunStack::System, TunStack::Gvisor};
const QStringList kLogLevels = {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error};

// The core directory with the two rule-set files, made once per process.
const QTemporaryDir &coreDir()
{
    static const QTemporaryDir dir = [] {
        QTemporaryDir made;
        for (const char *name : {"geoip-ru.srs", "geosite-category-ru.srs"}) {
            QFile file(made.filePath(QLatin1String(name)));
            if (!file.open(QIODevice::WriteOnly) || file.write("srs") != 3) {
                std::fprintf(stderr, "cannot prepare the rule-set directory\n");
                std::abort();
            }
        }
        return made;
    }();
    return dir;
}

struct Case
{
    QString link;
    AppSettings settings;
    LaunchEnvironment env;
};

Case readCase(const uint8_t *data, size_t size)
{
    const uint8_t b0 = data[0], b1 = data[1];
    const unsigned ruleMask = unsigned(data[2]) | unsigned(data[3]) << 8;

    Case c;
    c.link = QString::fromUtf8(reinterpret_cast<const char *>(data + kSettingsBytes),
                               qsizetype(size - kSettingsBytes));

    AppSettings s;
    s.mode = (b0 & 1) ? ConnectionMode::Tun : ConnectionMode::Proxy;
    s.routing = kRoutings[((b0 >> 1) & 3) % 3];
    s.preferredCore = kCores[((b0 >> 3) & 3) % 3];
    s.allowLan = b0 & 0x20;
    s.ipv6 = b0 & 0x40;
    s.tunStack = kStacks[(b1 & 3) % 3];
    s.logLevel = kLogLevels[(b1 >> 2) & 3];
    s.mixedPort = 20808;
    // The desktop program always generates the local proxy's credentials.
    s.proxyUser = u"zv-7f3a9c"_s;
    s.proxyPass = u"4be1c09d2f7a48e6b3d5a1f0c9e87d21"_s;
    if (b1 & 0x80) {
        s.appMode = AppRoutingMode::Exclude;
        s.apps = {u"telegram-desktop"_s, u"steam"_s};
    }
    for (unsigned i = 0; i < kRuleLines.size(); ++i) {
        if (!(ruleMask & (1u << i)))
            continue;
        const int list = ((data[4] >> (i % 8)) & 1) + ((data[5] >> (i % 8)) & 1);
        QStringList &lines = list == 0 ? s.rulesDirect : list == 1 ? s.rulesProxy : s.rulesBlock;
        lines.append(QString::fromUtf8(kRuleLines[i]));
    }
    // Whatever the settings page or a patch writes is read back through this.
    c.settings = settingsFromJson(settingsToJson(s));

    LaunchEnvironment &env = c.env;
    env.platform = u"linux"_s;
    env.hasGeoDat = b1 & 0x10;
    if (b1 & 0x20) {
        for (const char *tag : {"geoip-ru", "geosite-category-ru"}) {
            env.ruleSetFiles.insert(QLatin1String(tag),
                                    coreDir().filePath(QLatin1String(tag) + u".srs"_s));
        }
    }
    if (b0 & 0x80) {
        env.clashPort = 41001;
        env.clashSecret = u"00112233445566778899aabbccddeeff"_s;
        env.metricsPort = 41002;
    }
    if (b1 & 0x40)
        env.outboundInterface = u"eth0"_s;
    return c;
}

QString indentedJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

[[noreturn]] void violated(const Case &c, const QString &what, const QString &detail)
{
    // The link as a JSON string, so control characters and NULs show.
    const QString link = QString::fromUtf8(
        QJsonDocument(QJsonArray{c.link}).toJson(QJsonDocument::Compact).chopped(1).sliced(1));
    const QString text =
        u"contract broken: "_s + what + u"\nlink: "_s + link + u"\nsettings: "_s +
        QString::fromUtf8(
            QJsonDocument(settingsToJson(c.settings)).toJson(QJsonDocument::Compact)) +
        u"\nenvironment: geo="_s + (c.env.hasGeoDat ? u"yes"_s : u"no"_s) + u" rule-sets="_s +
        QString::number(c.env.ruleSetFiles.size()) + u" stats="_s +
        (c.env.clashPort ? u"yes"_s : u"no"_s) + u" interface="_s +
        c.env.outboundInterface.value_or(u"-"_s) + u'\n' + detail;
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::abort();
}

std::optional<Profile> parseOrSkip(const Case &c)
{
    try {
        return parseLink(c.link, ManualGroup);
    } catch (const FormatError &) {
        return std::nullopt;
    } catch (const std::exception &error) {
        violated(c, u"parseLink threw something other than a format error"_s,
                 QString::fromUtf8(error.what()));
    }
}

std::optional<LaunchPlan> planOrSkip(const Case &c, const Profile &profile)
{
    try {
        return buildLaunchPlan(profile, c.settings, c.env);
    } catch (const UnsupportedProfile &) {
        return std::nullopt;
    } catch (const std::exception &error) {
        violated(c, u"buildLaunchPlan threw something other than an unsupported profile"_s,
                 QString::fromUtf8(error.what()));
    }
}

// True when the link brings an XHTTP "extra", which the Xray configuration carries for the gate to
// clean or refuse.
bool carriesXhttpExtra(const Profile &profile)
{
    return profile.transport && profile.transport->type == u"xhttp"_s &&
           !profile.transport->extra.isUndefined();
}

using zorta::test::withoutXhttpExtra;

// The gate's refusal of an Xray outbound that would dial a local socket or a file.
const QString kLocalAddressRefusal = u"Недопустимый адрес исходящего Xray"_s;

// value with the link's server replaced by an ordinary host name wherever a string is that server,
// alone or as a WireGuard endpoint (server:port, bracketed when it holds ':').
QJsonValue withServerReplaced(const QJsonValue &value, const Profile &profile)
{
    if (value.isString()) {
        const QString text = value.toString();
        const QString port = u':' + QString::number(profile.port);
        if (text == profile.server)
            return u"server.example"_s;
        if (text == profile.server + port || text == u'[' + profile.server + u']' + port)
            return QString(u"server.example"_s + port);
        return value;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array.replace(i, withServerReplaced(array.at(i), profile));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = withServerReplaced(it.value(), profile);
        return object;
    }
    return value;
}

// True for a removed-key path inside some outbound's XHTTP "extra".
bool insideXhttpExtra(const QString &path)
{
    static const QRegularExpression pattern(
        uR"(^outbounds\[\d+\]\.streamSettings\.xhttpSettings\.extra(\.|\[|$))"_s);
    return pattern.match(path).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kSettingsBytes || size - kSettingsBytes > kMaxLinkBytes)
        return 0;
    const Case c = readCase(data, size);

    const std::optional<Profile> profile = parseOrSkip(c);
    if (!profile)
        return 0;
    const std::optional<LaunchPlan> plan = planOrSkip(c, *profile);
    if (!plan)
        return 0;

    const bool userExtra = carriesXhttpExtra(*profile);
    for (const LaunchItem &item : plan->items) {
        QJsonObject generated = item.config;
        QJsonObject checked = generated;
        QString error;
        QStringList removed;
        bool ok = sanitizeCoreConfig(item.core, checked, coreDir().path(), &error, &removed);
        const QString where =
            item.role + u" ("_s + (item.core == CoreXray ? u"Xray"_s : u"sing-box"_s) + u')';
        if (!ok && item.core == CoreXray && error == kLocalAddressRefusal) {
            // Refused for the link's server: with an ordinary host in its place the configuration
            // must meet every other check.
            generated = withServerReplaced(item.config, *profile).toObject();
            checked = generated;
            error.clear();
            removed.clear();
            ok = sanitizeCoreConfig(item.core, checked, coreDir().path(), &error, &removed);
        }
        if (userExtra && item.core == CoreXray) {
            if (!ok)
                continue;
            for (const QString &path : removed) {
                if (!insideXhttpExtra(path))
                    violated(c, where + u" lost a key outside extra: "_s + path,
                             indentedJson(generated));
            }
            if (withoutXhttpExtra(checked) != withoutXhttpExtra(generated)) {
                violated(c, where + u" changed by the gate outside extra"_s,
                         u"generated:\n"_s + indentedJson(generated) + u"after the gate:\n"_s +
                             indentedJson(checked));
            }
            continue;
        }
        if (!ok)
            violated(c, where + u" refused: "_s + error, indentedJson(generated));
        if (!removed.isEmpty()) {
            violated(c, where + u" lost keys: "_s + removed.join(u", "_s), indentedJson(generated));
        }
        if (checked != generated) {
            violated(c, where + u" changed by the gate"_s,
                     u"generated:\n"_s + indentedJson(generated) + u"after the gate:\n"_s +
                         indentedJson(checked));
        }
    }
    return 0;
}
