// Saves the store over and over with a growing model until it is killed; the store test kills it
// at random moments and checks that "store.dat" is always one complete save. Says "ready" once it
// is about to save, so that the test draws the moment of the kill from the time it saves, not from
// its start, which a loaded machine makes long.

#include "app/appcontroller.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    zorta::AppController controller;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        zorta::Profile profile;
        profile.id = u"p%1"_s.arg(i);
        profile.groupId = u"manual"_s;
        profile.name = QString(200, u'я'); // a few kilobytes per save, so writes take a while
        controller.profiles.append(profile);
        controller.selectedId = profile.id;
        controller.saveStore();
    }
}
