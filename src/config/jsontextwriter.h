#pragma once

// Compact JSON text built by appending, then parsed once into a QJsonObject. Qt 6.4 pays an
// allocation and a copy for every member inserted through QJsonObject, while its parser writes
// a whole document straight into one container: the generators write their configurations here
// and parse the result, which gives the same objects for a fraction of the work.
//
// Keys are the generators' own ASCII constants and are written as given; string values are
// escaped, so nothing a profile or a setting holds can change the structure. Strings, numbers
// and nested values come out exactly as QJsonDocument::toJson(Compact) writes them, so a text
// whose members are written in key order is that method's output for the object it holds.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace zorta {

class JsonTextWriter
{
public:
    JsonTextWriter();
    // The JSON written follows `head`, bytes that are no part of it (a file's tag), in the same
    // text: a large text is never copied to put something before it.
    explicit JsonTextWriter(QByteArrayView head);

    JsonTextWriter &beginObject();
    JsonTextWriter &endObject();
    JsonTextWriter &beginArray();
    JsonTextWriter &endArray();

    // An object member's name; the member's value follows.
    JsonTextWriter &key(QLatin1StringView name);
    // A name that may need escaping.
    JsonTextWriter &key(QStringView name);

    JsonTextWriter &string(QStringView text);
    JsonTextWriter &string(QLatin1StringView text);
    JsonTextWriter &number(qint64 value);
    JsonTextWriter &boolean(bool value);
    JsonTextWriter &null();
    // Any JSON value as QJsonObject would hold it; undefined is written as null.
    JsonTextWriter &json(const QJsonValue &value);
    // Each entry as a string element of the array being written, prefix first.
    JsonTextWriter &strings(const QStringList &entries, QLatin1StringView prefix = {});
    // Prewritten JSON: one value, or several array elements separated by commas (never empty).
    JsonTextWriter &raw(QByteArrayView text);

    // Shorthands for one member.
    JsonTextWriter &member(QLatin1StringView name, QStringView text)
    {
        return key(name).string(text);
    }
    JsonTextWriter &member(QLatin1StringView name, QLatin1StringView text)
    {
        return key(name).string(text);
    }
    JsonTextWriter &member(QLatin1StringView name, const QString &text)
    {
        return key(name).string(QStringView(text));
    }
    JsonTextWriter &member(QLatin1StringView name, const char *text)
    {
        return key(name).string(QLatin1StringView(text));
    }
    JsonTextWriter &member(QLatin1StringView name, int value) { return key(name).number(value); }
    JsonTextWriter &member(QLatin1StringView name, qint64 value) { return key(name).number(value); }
    JsonTextWriter &member(QLatin1StringView name, bool value) { return key(name).boolean(value); }
    // The text, or null when it is unset.
    JsonTextWriter &memberOrNull(QLatin1StringView name, const std::optional<QString> &text)
    {
        key(name);
        return text ? string(QStringView(*text)) : null();
    }
    // Left out when the value is undefined, as QJsonObject::insert removes such a member.
    JsonTextWriter &member(QLatin1StringView name, const QJsonValue &value);

    const QByteArray &text() const { return m_text; }
    // Drops the text written so far, keeping its room, and goes on where it stopped: a long text
    // is handed out in pieces as it is made.
    void dropText() { m_text.resize(0); }
    // The text that `write` writes: for the parts every configuration shares, written once.
    template<typename Write> static QByteArray prewritten(Write write)
    {
        JsonTextWriter out;
        write(out);
        return out.text();
    }
    // The object written (the text must hold exactly one object).
    QJsonObject toObject() const;

private:
    void separate();
    JsonTextWriter &open(char bracket);
    JsonTextWriter &close(char bracket);
    JsonTextWriter &prefixedString(QLatin1StringView prefix, QStringView text);
    // The escaped characters of a string literal, without the quotes.
    static void appendEscapedBody(QByteArray &to, QStringView text);

    QByteArray m_text;
    bool m_needComma = false;
};

} // namespace zorta
