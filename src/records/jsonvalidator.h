#pragma once

// Strict JSON text: the validator, the single-value reader built on it, and a quick measure
// of nesting.
//
// Nothing here throws or keeps state between calls; a failure is an empty optional.

#include <QChar>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace zorta {

// One validation run over UTF-16 text, following the JSON grammar exactly (no comments, no
// trailing commas, no leading zeros, no raw control characters in strings).
struct JsonValidator
{
    // Deepest nesting of arrays and objects that the validator accepts.
    static constexpr int NestingLimit = 1000;

    explicit JsonValidator(QStringView text)
        : cursor(text.data())
        , end(text.data() + text.size())
    {}

    const QChar *cursor = nullptr; // next unit to read
    const QChar *end = nullptr;    // one past the last unit
    int depth = 0;                 // current nesting of arrays and objects

    // Reads exactly one JSON value at the cursor (leading JSON white space skipped) and moves the
    // cursor behind it. False on any fault; the cursor is then unspecified.
    bool readValue();

private:
    void skipWhitespace();
    bool readString();
    bool readContainer(char16_t close);
    bool readMember();
    bool readNumber();
    bool readLiteral(const char *word);
};

// Exactly one JSON value of any type, surrounded by optional JSON white space.
std::optional<QJsonValue> parseJsonValue(const QString &text);

// Deepest nesting of '[' and '{' outside JSON strings; never negative.
int jsonNestingDepth(QStringView text);

} // namespace zorta
