// Saves the store over and over with a growing model until it is killed; the store test kills it
// at random moments and checks that "store.dat" is always one complete save.

#include "app/appcontroller.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    zorta::AppController controller;
    for (int i = 0;; ++i) {
        zorta::Profile profile;
        profile.id = QStringLiteral("p%1").arg(i);
        profile.groupId = QStringLiteral("manual");
        profile.name = QString(200, u'я'); // a few kilobytes per save, so writes take a while
        controller.profiles.append(profile);
        controller.selectedId = profile.id;
        controller.saveStore();
    }
}
