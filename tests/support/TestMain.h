#pragma once

#include <QApplication>
#include <QTest>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Ends a test program with its result. On Windows the process is ended at
// once: under Wine the shutdown of a Qt program that ran child processes now
// and then waits for ever on the system, after every test has been run and
// reported.
inline int endTestProgram(int result)
{
#ifdef Q_OS_WIN
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), UINT(result));
#endif
    return result;
}

// QTEST_MAIN with that end.
#define KESSAMONT_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                                    \
    {                                                                                                   \
        QApplication app(argc, argv);                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                        \
        TestObject tc;                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return endTestProgram(QTest::qExec(&tc, argc, argv));                                           \
    }
