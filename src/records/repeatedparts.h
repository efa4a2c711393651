#pragma once

// Values that repeat over the servers of one list, held once. A provider's servers mostly differ
// in their address, name and keys: their TLS and transport forms, flows and methods, and often
// their credentials and server names, are the same on many of them. Each profile handed to
// share() takes such a value from an equal one handed in before, by the same object, instead of
// keeping a copy of its own; a whole TLS or transport part equal to one seen before is shared
// with it, else its texts are. Values stay values: the parts are copied on write, so a change to
// one profile never shows in another.
//
// One object per run of profiles on one thread; it holds a reference to every distinct value it
// saw until it goes.

#include "records/records.h"

#include <QSet>
#include <QString>

namespace zorta {

class RepeatedParts
{
public:
    void share(Profile &profile);

private:
    void shareText(QString &text);
    template<typename Text> void shareOptionalText(Text &text);
    void shareBox(SharedOptional<QString> &box);

    QSet<QString> m_texts;
    QSet<SharedOptional<QString>> m_boxes;
    QSet<SharedOptional<TlsOptions>> m_tls;
    QSet<SharedOptional<TransportOptions>> m_transports;
};

} // namespace zorta
