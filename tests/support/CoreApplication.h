#pragma once

#include <QCoreApplication>

// The application object that a GoogleTest test needs for the events of its
// own thread (queued signals, what a worker thread posts back): made once,
// on first use, and kept for the rest of the run.
inline QCoreApplication &testApplication()
{
    static int argc = 1;
    static char name[] = "kessamont_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}
