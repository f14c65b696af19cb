#pragma once

// The main window of a benchmark's check, made as the program makes it but
// with its timers stopped (the benchmark starts what it measures), and the
// member browser attached when asked for; the benchmark shows the browser
// when the program would.

#include "AppContext.h"
#include "Unit1.h"
#include "Unit3.h"

#include <QTimer>

#include <memory>

struct CheckWindows
{
    CheckWindows(kessamont::AppContext &context, bool withBrowser)
        : form1(context)
    {
        form1.Timer1->stop();
        form1.Timer2->stop();
        form1.FormCreate();
        form1.show();
        if (withBrowser) {
            form3 = std::make_unique<kessamont::TForm3>(context);
            form1.setMemberBrowser(form3.get());
        }
    }

    kessamont::TForm1 form1;
    std::unique_ptr<kessamont::TForm3> form3;
};
