#pragma once

#include <QJsonObject>
#include <QString>

namespace zorta::test {

// Appends events to the record file named by ZORTA_STANDIN_RECORD (format in standincontrol.h).
class Recorder
{
public:
    static void setup(const QString &core, const QString &path);
    static void record(const QString &event, QJsonObject fields = {});
};

} // namespace zorta::test
