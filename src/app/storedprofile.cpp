#include "app/storedprofile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zorta {

namespace {

// Deeper than any options the program writes, and far below the parser's own limit, which a
// value parsed apart from its server could otherwise pass.
constexpr int kMaxDepth = 64;

// The code point of the well-formed UTF-8 sequence at p (before end) and its length; 0 when the
// bytes are not one, or when the character is one the parser might treat apart: noncharacters,
// and U+FEFF, which it drops right after a string's opening quote.
int utf8Character(const char *p, const char *end, char32_t *code)
{
    const auto byte = [p](int i) { return uchar(p[i]); };
    const auto trailing = [&byte](int i) { return (byte(i) & 0xc0) == 0x80; };
    const uchar lead = byte(0);
    int length = 0;
    char32_t value = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!trailing(i))
            return 0;
        value = (value << 6) | (byte(i) & 0x3f);
    }
    // Overlong forms, surrogates and code points past the last one are not UTF-8.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    if ((value & 0xfffe) == 0xfffe || (value >= 0xfdd0 && value <= 0xfdef) || value == 0xfeff)
        return 0;
    *code = value;
    return length;
}

constexpr std::uint64_t kLowBits = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether one of the eight bytes of word is a quote, a backslash or a control character (below
// 0x20): a byte that ends a string or that the plain copy of a string's text cannot take.
bool hasSpecialByte(std::uint64_t word)
{
    const auto hasZero = [](std::uint64_t v) { return ((v - kLowBits) & ~v & kHighBits) != 0; };
    const bool control = ((word - kLowBits * 0x20) & ~word & kHighBits) != 0;
    return control || hasZero(word ^ (kLowBits * '"')) || hasZero(word ^ (kLowBits * '\\'));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text of one element as the writer writes it, read from the front; every read is false on
// anything the writer does not write.
class WrittenText
{
public:
    explicit WrittenText(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {}

    bool atEnd() const { return m_at == m_end; }

    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    // An object whose keys are among `keys` (ascending, as the writer orders them) and come in
    // their order, each at most once; member(i) reads the value of keys[i].
    template<size_t N, typename Member>
    bool object(const std::array<std::string_view, N> &keys, Member member)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        size_t next = 0;
        do {
            if (!take('"'))
                return false;
            const auto *quote = static_cast<const char *>(std::memchr(m_at, '"', m_end - m_at));
            if (!quote)
                return false;
            // A key with an escape matches none: no key below has a backslash.
            const std::string_view key(m_at, size_t(quote - m_at));
            m_at = quote + 1;
            while (next < N && keys[next] != key)
                ++next;
            if (next == N || !take(':') || !member(next))
                return false;
            ++next;
        } while (take(','));
        return take('}');
    }

    bool string(QString &out)
    {
        if (!take('"'))
            return false;
        const char *const begin = m_at;
        bool ascii = true;
        // Eight bytes at a time while none of them ends the string or needs a look of its own.
        std::uint64_t high = 0;
        while (m_end - m_at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_at, sizeof word);
            if (hasSpecialByte(word))
                break;
            high |= word;
            m_at += 8;
        }
        ascii = (high & kHighBits) == 0;
        for (;; ++m_at) {
            if (m_at == m_end)
                return false;
            const uchar c = uchar(*m_at);
            if (c == '"')
                break;
            if (c == '\\')
                return escapedString(begin, out);
            if (c < 0x20)
                return false;
            if (c >= 0x80)
                ascii = false;
        }
        const qsizetype size = m_at - begin;
        ++m_at;
        if (ascii) {
            out = QString::fromLatin1(begin, size);
            return true;
        }
        char32_t code = 0;
        for (const char *p = begin; p != begin + size;) {
            if (uchar(*p) < 0x80) {
                ++p;
                continue;
            }
            const int length = utf8Character(p, begin + size, &code);
            if (!length)
                return false;
            p += length;
        }
        out = QString::fromUtf8(begin, size);
        return true;
    }

    // A string into a std::optional or a SharedOptional.
    template<typename Optional> bool optionalString(Optional &out)
    {
        QString text;
        if (!string(text))
            return false;
        out = std::move(text);
        return true;
    }

    // An integer of at most nine digits, which any int holds and the parser reads as one.
    bool integer(int &out)
    {
        const char *p = m_at;
        const bool negative = p != m_end && *p == '-';
        if (negative)
            ++p;
        if (p == m_end || *p < '0' || *p > '9' || (negative && *p == '0'))
            return false;
        int value = 0;
        int digits = 0;
        // A leading zero ends the number: what follows it is then no separator, and the object
        // refuses it.
        const bool zero = *p == '0';
        do {
            if (++digits > 9)
                return false;
            value = value * 10 + (*p++ - '0');
        } while (!zero && p != m_end && *p >= '0' && *p <= '9');
        m_at = p;
        out = negative ? -value : value;
        return true;
    }

    bool boolean(bool &out)
    {
        if (literal("true"))
            out = true;
        else if (literal("false"))
            out = false;
        else
            return false;
        return true;
    }

    // An array of strings.
    bool strings(QStringList &out)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            QString text;
            if (!string(text))
                return false;
            out.append(std::move(text));
        } while (take(','));
        return take(']');
    }

    // An object, an array or a string; the first two through the JSON parser, which then reads
    // only them.
    bool value(QJsonValue &out)
    {
        if (m_at != m_end && *m_at == '"') {
            QString text;
            if (!string(text))
                return false;
            out = text;
            return true;
        }
        const char *const begin = m_at;
        if (!skipNested())
            return false;
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(begin, m_at - begin), &error);
        if (error.error != QJsonParseError::NoError)
            return false;
        if (document.isObject())
            out = document.object();
        else
            out = document.array();
        return true;
    }

    bool object(QJsonObject &out)
    {
        if (m_at == m_end || *m_at != '{')
            return false;
        QJsonValue read;
        if (!value(read))
            return false;
        out = read.toObject();
        return true;
    }

private:
    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
            return false;
        m_at += word.size();
        return true;
    }

    // Past the object or array that starts here, to its matching bracket. Whether the text
    // between is JSON is for the parser to say.
    bool skipNested()
    {
        if (m_at == m_end || (*m_at != '{' && *m_at != '['))
            return false;
        int depth = 0;
        while (m_at != m_end) {
            const char c = *m_at++;
            if (c == '"') {
                // To the first quote after it not escaped: not preceded by an odd run of
                // backslashes.
                for (;;) {
                    const auto *quote =
                        static_cast<const char *>(std::memchr(m_at, '"', m_end - m_at));
                    if (!quote)
                        return false;
                    const char *run = quote;
                    while (run[-1] == '\\')
                        --run;
                    m_at = quote + 1;
                    if ((quote - run) % 2 == 0)
                        break;
                }
            } else if (c == '{' || c == '[') {
                if (++depth > kMaxDepth)
                    return false;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return true;
            }
        }
        return false;
    }

    // The string whose text starts at begin, with escapes, decoded a character at a time.
    bool escapedString(const char *begin, QString &out)
    {
        QVarLengthArray<char16_t, 256> units;
        m_at = begin;
        for (;;) {
            if (m_at == m_end)
                return false;
            const uchar c = uchar(*m_at);
            if (c == '"') {
                ++m_at;
                break;
            }
            if (c == '\\') {
                if (m_end - m_at < 2)
                    return false;
                const char escape = m_at[1];
                m_at += 2;
                switch (escape) {
                case '"':
                case '\\':
                case '/':
                    units.append(char16_t(escape));
                    break;
                case 'b':
                    units.append(u'\b');
                    break;
                case 'f':
                    units.append(u'\f');
                    break;
                case 'n':
                    units.append(u'\n');
                    break;
                case 'r':
                    units.append(u'\r');
                    break;
                case 't':
                    units.append(u'\t');
                    break;
                case 'u': {
                    if (m_end - m_at < 4)
                        return false;
                    int unit = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hexDigit(m_at[i]);
                        if (digit < 0)
                            return false;
                        unit = unit * 16 + digit;
                    }
                    m_at += 4;
                    // Surrogates (paired or not) and the characters utf8Character refuses are
                    // left to the parser.
                    if ((unit >= 0xd800 && unit <= 0xdfff) || unit >= 0xfffe ||
                        (unit >= 0xfdd0 && unit <= 0xfdef) || unit == 0xfeff)
                        return false;
                    units.append(char16_t(unit));
                    break;
                }
                default:
                    return false;
                }
                continue;
            }
            if (c < 0x20)
                return false;
            if (c < 0x80) {
                units.append(char16_t(c));
                ++m_at;
                continue;
            }
            char32_t code = 0;
            const int length = utf8Character(m_at, m_end, &code);
            if (!length)
                return false;
            m_at += length;
            if (QChar::requiresSurrogates(code)) {
                units.append(QChar::highSurrogate(code));
                units.append(QChar::lowSurrogate(code));
            } else {
                units.append(char16_t(code));
            }
        }
        out = QString(reinterpret_cast<const QChar *>(units.constData()), units.size());
        return true;
    }

    const char *m_at;
    const char *const m_end;
};

constexpr std::array<std::string_view, 9> kTlsKeys = {
    "alpn", "disableSni", "fp", "insecure", "pbk", "pin", "sid", "sni", "spx",
};

bool readTls(WrittenText &in, TlsOptions &tls)
{
    return in.object(kTlsKeys, [&in, &tls](size_t key) {
        switch (key) {
        case 0:
            tls.alpn.emplace();
            return in.strings(*tls.alpn);
        case 1:
            return in.boolean(tls.disableSni);
        case 2:
            return in.optionalString(tls.fp);
        case 3:
            return in.boolean(tls.insecure);
        case 4:
            return in.optionalString(tls.pbk);
        case 5:
            return in.optionalString(tls.pin);
        case 6:
            return in.optionalString(tls.sid);
        case 7:
            return in.optionalString(tls.sni);
        case 8:
            return in.optionalString(tls.spx);
        }
        return false;
    });
}

constexpr std::array<std::string_view, 9> kTransportKeys = {
    "authority", "extra", "headerType", "host", "mode", "path", "seed", "serviceName", "type",
};

bool readTransport(WrittenText &in, TransportOptions &transport)
{
    return in.object(kTransportKeys, [&in, &transport](size_t key) {
        switch (key) {
        case 0:
            return in.optionalString(transport.authority);
        case 1:
            return in.value(transport.extra);
        case 2:
            return in.optionalString(transport.headerType);
        case 3:
            return in.optionalString(transport.host);
        case 4:
            return in.optionalString(transport.mode);
        case 5:
            return in.optionalString(transport.path);
        case 6:
            return in.optionalString(transport.seed);
        case 7:
            return in.optionalString(transport.serviceName);
        case 8:
            return in.string(transport.type);
        }
        return false;
    });
}

// "custom" is not among them: the user's own configurations are few, and go through the parser.
constexpr std::array<std::string_view, 20> kProfileKeys = {
    "alterId", "encryption",     "flow",     "groupId",    "id",         "method", "name",
    "opts",    "packetEncoding", "password", "pluginName", "pluginOpts", "port",   "protocol",
    "server",  "source",         "tls",      "transport",  "username",   "uuid",
};

} // namespace

std::optional<Profile> readWrittenProfile(QByteArrayView text)
{
    WrittenText in(text);
    Profile p;
    const bool read = in.object(kProfileKeys, [&in, &p](size_t key) {
        switch (key) {
        case 0: {
            int alterId = 0;
            if (!in.integer(alterId))
                return false;
            p.alterId = alterId;
            return true;
        }
        case 1:
            return in.optionalString(p.encryption);
        case 2:
            return in.optionalString(p.flow);
        case 3:
            return in.string(p.groupId);
        case 4:
            return in.string(p.id);
        case 5:
            return in.optionalString(p.method);
        case 6:
            return in.string(p.name);
        case 7:
            return in.object(p.opts);
        case 8:
            return in.optionalString(p.packetEncoding);
        case 9:
            return in.optionalString(p.password);
        case 10:
            return in.optionalString(p.pluginName);
        case 11:
            return in.optionalString(p.pluginOpts);
        case 12:
            return in.integer(p.port);
        case 13:
            return in.string(p.protocol);
        case 14:
            return in.string(p.server);
        case 15:
            return in.optionalString(p.source);
        case 16: {
            TlsOptions tls;
            if (!readTls(in, tls))
                return false;
            p.tls = std::move(tls);
            return true;
        }
        case 17: {
            TransportOptions transport;
            if (!readTransport(in, transport))
                return false;
            p.transport = std::move(transport);
            return true;
        }
        case 18:
            return in.optionalString(p.username);
        case 19:
            return in.optionalString(p.uuid);
        }
        return false;
    });
    if (!read || !in.atEnd())
        return std::nullopt;
    return p;
}

} // namespace zorta
