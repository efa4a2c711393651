#pragma once

// The stand-in core (tests/support/standin-core) plays "sing-box" or "xray" for tests, chosen by
// the base name of argv[0]. Its behaviour is scripted by a control file and everything it does is
// appended to a record file; both are named by environment variables that the test sets before
// the runner starts the core:
//
//   ZORTA_STANDIN_CONTROL  path of the control file (optional: without it the core behaves well)
//   ZORTA_STANDIN_RECORD   path of the record file (optional: without it nothing is recorded)
//
// A variable that is not set is taken from the file "standin-files.ini" beside the stand-in's
// executable, when there is one: lines "control = PATH" and "record = PATH". The service starts
// its cores with a fixed environment of its own, so its tests reach the stand-in this way
// (coredir.h writes the file into every core directory).
//
// Command lines accepted: "xray run -c PATH", "sing-box run --disable-color -c PATH" and
// "<core> version". Anything else prints "standin: unexpected arguments: ..." naming every
// argument and exits with code 2.
//
// ---- Control file ------------------------------------------------------------------------------
//
// Lines of "key = value"; blank lines and lines starting with '#' are ignored. Keys before the
// first section apply to every process. A section header lists selectors, all of which must match
// the process for the section's keys to apply:
//
//   [core=xray role=main server=a.example port=20808]
//
//   core    "sing-box" or "xray" (the base name of argv[0])
//   role    the configuration file's name up to its first '-' ("main" for main-xray.json,
//           "front" for front-sing-box.json); empty for "version"
//   server  the server address of the outbound tagged "proxy" (sing-box "server"; Xray
//           "settings.vnext[0].address", "settings.servers[0].address" or "settings.address")
//   port    the mixed inbound's port
//
// "[*]" or "[]" matches everything. Sections are read in file order: a key set in a later matching
// section replaces what earlier sections set; a key repeated inside one section adds values (used
// by the list keys below). An unknown key or a malformed line makes the core print
// "standin: bad control file: ..." and exit with code 2, so that typos do not pass silently.
//
// Keys (times in milliseconds):
//   output = TEXT            list: lines printed at start, before anything else happens
//   fail-start = CODE        after the output lines, exit with CODE without opening any port
//   ready-delay-ms = N       wait N before opening the listeners
//   never-ready = true       open no listener at all (the core keeps running)
//   exit-after-ms = N        N after the start, print the exit-output lines and exit
//   exit-code = CODE         code for exit-after-ms (default 1)
//   exit-output = TEXT       list: lines printed just before that exit
//   exit-after-answers = N   after the Nth answer (answer-status), answer nothing more and exit
//                            (exit-code, exit-output); a child keeps the open connections up 2 s
//                            longer, so a client sees the exit before any connection drops
//   ignore-sigterm = true    record SIGTERM/SIGINT and keep running (SIGKILL still ends it)
//   upstream = MODE          "direct" (default: connect to the destination), "refuse" (SOCKS
//                            reply 5 / HTTP 502 without connecting) or "blackhole" (report success,
//                            swallow every byte, never answer)
//   answer-status = NNN      list: answer requests through the proxy with this status instead of
//                            going out (absolute-form HTTP directly; CONNECT and SOCKS5 tunnels by
//                            reading an HTTP request inside the tunnel, over TLS when answer-cert
//                            is set); the nth answer of the process takes the nth value, the last
//                            one repeating
//   answer-host = HOST       list: answer only for these destination hosts (default: every host)
//   answer-delay-ms = N      list: wait N before an answer, by answer as for answer-status
//   answer-cert = PATH       PEM certificate (chain) for TLS inside answered tunnels
//   answer-key = PATH        PEM private key for answer-cert
//   traffic-line = TEXT      list: sing-box "/traffic" lines sent in order, one per interval;
//                            after the list the real byte rates of the mixed inbound follow
//   traffic-raw = true       send each traffic-line as it stands, with "\n" turned into a line
//                            feed and none added, so that a line can be split across chunks
//   traffic-interval-ms = N  interval of "/traffic" lines (default 1000)
//   traffic-close-after = N  end the "/traffic" response after N lines
//   metrics = UP,DOWN        list: Xray "/debug/vars" counters of "mixed-in", one pair per request,
//                            the last pair repeating; default: the real cumulative byte counts
//   stats-delay-ms = N       wait N before answering a statistics request
//   version-output = TEXT    list: replaces the "version" text
//   version-exit-code = CODE exit code of "version" (default 0)
//   version-delay-ms = N     wait N before answering "version"
//
// Example: a core whose start fails as a TUN core without rights would:
//   [core=sing-box role=front]
//   output = FATAL[0000] start service: configure tun interface: operation not permitted
//   fail-start = 1
//
// ---- Record file -------------------------------------------------------------------------------
//
// JSON Lines: one compact JSON object per line, appended with a single write (several cores may
// share one file). Every object has "event", "pid" (number), "core" ("sing-box"/"xray") and "ms"
// (wall-clock milliseconds since the epoch). Events and their further members:
//   "start"    "argv" (array, argv[0] as given), "cwd", "xrayLocationAsset" (text, or null when the
//              variable is unset), "environment" (object: every variable of the process),
//              "configPath", "configMode" (octal text such as "600", or null when the file is
//              missing), "configText" (the file's content), "config" (the parsed object, or null),
//              "role", "server"
//   "version"  "environment" (as for "start"): a "version" run
//   "listen"   "port", "what" ("mixed", "clash-api" or "metrics"): a listener was opened
//   "ready"    "port": the last listener (the ready port) was opened
//   "signal"   "signal" ("SIGTERM", "SIGINT" or "SIGHUP"), "ignored" (bool)
//   "proxy"    "protocol" ("socks5", "http-connect" or "http"), "target" ("host:port"), "user",
//              "outcome" ("direct", "refused", "blackhole", "answered", "auth-failed",
//              "connect-failed")
//   "stats"    "path", "authorized" (bool)
//   "exit"     "code", "reason" ("signal", "fail-start", "exit-after", "exit-after-answers",
//              "config-error", "listen-failed", "bad-args", "bad-control", "version",
//              "orphaned")

#include <QHash>
#include <QString>
#include <QStringList>

namespace zorta::test {

// The paths of the control and record files (empty when none is named), from the environment
// variables and the file beside the executable as described above.
struct StandinFiles
{
    QString control;
    QString record;

    static StandinFiles find();
};

// Which process is asking: the selectors a section can name.
struct StandinSelector
{
    QString core;
    QString role;
    QString server;
    int port = 0;
};

// The settings of the control file that apply to one process.
class StandinControl
{
public:
    static StandinControl parse(const QString &text, const StandinSelector &who);
    // An empty path or a missing file gives the default behaviour.
    static StandinControl load(const QString &path, const StandinSelector &who);

    bool has(const QString &key) const { return m_values.contains(key); }
    QStringList values(const QString &key) const { return m_values.value(key); }
    QString value(const QString &key, const QString &fallback = {}) const;
    int intValue(const QString &key, int fallback) const;
    bool flag(const QString &key) const;

    // Problems found while reading (unknown keys, malformed lines); empty when all is well.
    QString error() const { return m_error; }

    static const QStringList &knownKeys();

private:
    QHash<QString, QStringList> m_values;
    QString m_error;
};

} // namespace zorta::test
