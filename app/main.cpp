#include "Startup.h"

#ifdef _WIN32
#include <cstdio>
#include <windows.h>
#endif

int main(int argc, char *argv[])
{
    const int code = kessamont::runProgram(argc, argv);
#ifdef _WIN32
    // Every file is written and closed by now, the folder's lock let go. The
    // process ends here, without the libraries' exit notifications: the
    // system stops the other threads first (the platform's and the thread
    // pools' own too), and a notification that then waits for a lock one of
    // them held never returns; the process would stay, windowless, after its
    // restart (seen under Wine in about half the restarts).
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    return code;
}
