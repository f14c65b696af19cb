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
//
//   instance_holder --listen <socket>...
//
// only listens at each socket (full paths), as another account's program
// would, writes "listening", and "show" for every request to come forward
// that reaches it, until it is killed.

#include "InstanceGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <memory>
#include <vector>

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
    if (argc >= 3 && QByteArray(argv[1]) == "--listen") {
        std::vector<std::unique_ptr<QLocalServer>> servers;
        for (int i = 2; i < argc; ++i) {
            auto server = std::make_unique<QLocalServer>();
            server->setSocketOptions(QLocalServer::WorldAccessOption);
            if (!server->listen(QString::fromLocal8Bit(argv[i]))) {
                say("failed: " + server->errorString().toUtf8());
                return 1;
            }
            QLocalServer *listening = server.get();
            QObject::connect(listening, &QLocalServer::newConnection, listening, [listening] {
                while (QLocalSocket *socket = listening->nextPendingConnection()) {
                    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                        if (socket->readAll().contains("show\n")) {
                            say("show");
                            socket->disconnectFromServer();
                        }
                    });
                }
            });
            servers.push_back(std::move(server));
        }
        say("listening");
        return app.exec();
    }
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
