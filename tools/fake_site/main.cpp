// fake_site --data DIR [--port N] [--log FILE]
//           [--tls-cert FILE --tls-key FILE [--api-log FILE]]
//
// Serves the fake mobile site on 127.0.0.1. Prints "LISTENING <port>" once
// listening and runs until SIGTERM or SIGINT (on Windows until it is ended).
// With a certificate for the API host and its key it is also the proxy
// through which the network's API is reached over TLS (see ApiRouter).

#include "ApiRouter.h"
#include "CommunityStore.h"
#include "HttpServer.h"
#include "SiteRouter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <cstdio>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Ended from outside (TerminateProcess): nothing to tidy up.
bool installSignalHandlers()
{
    return true;
}
#else
int g_signalFds[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalFds[1], &c, 1);
}

bool installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}
#endif

int fail(const QString &message)
{
    std::fprintf(stderr, "fake_site: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake_site"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake mobile site for tests and the demo."));
    parser.addHelpOption();
    const QCommandLineOption dataOpt(QStringLiteral("data"), QStringLiteral("Data folder."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption logOpt(QStringLiteral("log"),
                                    QStringLiteral("Append one line per request to FILE."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption certOpt(QStringLiteral("tls-cert"),
                                     QStringLiteral("Certificate (PEM) of the API host: serve the API over TLS."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption keyOpt(QStringLiteral("tls-key"),
                                    QStringLiteral("Private key (PEM) of that certificate."), QStringLiteral("FILE"));
    const QCommandLineOption apiLogOpt(QStringLiteral("api-log"),
                                       QStringLiteral("Append one line per API request, with its time, to FILE."),
                                       QStringLiteral("FILE"));
    parser.addOptions({dataOpt, portOpt, logOpt, certOpt, keyOpt, apiLogOpt});
    parser.process(app);

    if (!parser.isSet(dataOpt))
        return fail(QStringLiteral("--data DIR is required"));
    const QString dataDir = QDir(parser.value(dataOpt)).absolutePath();
    if (!QDir(dataDir).exists())
        return fail(QStringLiteral("no such folder: %1").arg(dataDir));
    bool portOk = false;
    const uint port = parser.value(portOpt).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("bad port: %1").arg(parser.value(portOpt)));

    if (!installSignalHandlers())
        return fail(QStringLiteral("cannot install signal handlers"));
#ifndef Q_OS_WIN
    QSocketNotifier signalNotifier(g_signalFds[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
#endif

    CommunityStore store(dataDir);
    SiteRouter router(store);
    ApiRouter api(dataDir, store);
    HttpServer server(router, api);
    if (parser.isSet(logOpt) && !server.openLog(parser.value(logOpt)))
        return fail(QStringLiteral("cannot open log file: %1").arg(parser.value(logOpt)));
    if (parser.isSet(apiLogOpt) && !api.openLog(parser.value(apiLogOpt)))
        return fail(QStringLiteral("cannot open log file: %1").arg(parser.value(apiLogOpt)));
    if (parser.isSet(certOpt) != parser.isSet(keyOpt))
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    if (parser.isSet(certOpt)) {
        QString error;
        if (!server.enableTls(parser.value(certOpt), parser.value(keyOpt), error))
            return fail(QStringLiteral("cannot serve TLS: %1").arg(error));
    }
    if (!server.listen(quint16(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString()));

    std::printf("LISTENING %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
