#pragma once

// The JSON text of the store, written straight from the records: byte for byte what
// QJsonDocument::toJson(Compact) writes for the store's object, without building the object
// first (with ten thousands of servers that was most of the time of every save).

#include "records/appsettings.h"
#include "records/records.h"
#include "records/subscription.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <atomic>
#include <functional>

namespace zorta {

// Everything the store keeps.
struct StoreRecords
{
    const AppSettings &settings;
    bool localAuthInit = false;
    bool localAuthAuto = false;
    const QList<Subscription> &subscriptions;
    const QList<Profile> &profiles;
    const QString &selectedId;
    // When set (from another thread) while the text is being made, it is given up: empty text.
    const std::atomic_bool *abandon = nullptr;
};

// The object {"localAuthAuto", "localAuthInit", "profiles", "selectedId", "settings",
// "subscriptions", "version": 1} as compact JSON text, after `head` in the same array (the file's
// tag: the text of a large store is never copied to put it in front); empty when abandoned.
QByteArray storeJsonText(const StoreRecords &records, QByteArrayView head = {});

// Takes one piece of a text; false when it could not be written.
using StorePieceWriter = std::function<bool(QByteArrayView piece)>;

// The same text handed to `write` in pieces as it is made, so that the text of a large store is
// never held whole. False when the text was abandoned or `write` refused a piece; the pieces
// handed over until then are then no store.
bool writeStoreJsonText(const StoreRecords &records, QByteArrayView head,
                        const StorePieceWriter &write);

} // namespace zorta
