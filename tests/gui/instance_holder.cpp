// A process of its own that takes a folder as the program does, for the
// tests of the one instance per folder across processes:
//
//   instance_holder <folder>
//
// takes the folder's InstanceGuard (asking a holder to come forward, waiting
// for one as a start does) and writes a line of what came of it: "first",
// "handed over" or "failed: <why>". The first then holds the folder until it
// is killed and writes "show" for every request to come forward. Without a
// folder it ends at once (a process that has ended, for its number).

#include "InstanceGuard.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace kessamont;

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    InstanceGuard guard{QDir(QString::fromLocal8Bit(argv[1]))};
    switch (guard.acquire(10000)) {
    case InstanceGuard::Outcome::First:
        break;
    case InstanceGuard::Outcome::HandedOver:
        say("handed over");
        return 0;
    case InstanceGuard::Outcome::Failed:
        say("failed: " + guard.errorString().toUtf8());
        return 1;
    }
    QObject::connect(&guard, &InstanceGuard::showRequested, &app, [] { say("show"); });
    say("first");
    return app.exec();
}
