#include "ProgramRestart.h"

#include "InstanceGuard.h"
#include "UiServices.h"

#include <QCoreApplication>

namespace kessamont {

bool RestartProgram(QWidget *parent)
{
    UiServices &ui = UiServices::instance();
    ui.showMessage(parent, QStringLiteral("Программа сейчас перезапустится..."));
    // The new instance takes over the folder: it must not find it held.
    InstanceGuard *guard = InstanceGuard::current();
    if (guard)
        guard->release();
    if (!ui.startDetached(QCoreApplication::applicationFilePath())) {
        if (guard)
            guard->retake();
        ui.showError(parent, QStringLiteral("Ошибка перезапуска"),
                     QStringLiteral("Не удалось запустить программу заново. Запустите её вручную."));
        return false;
    }
    QCoreApplication::quit();
    return true;
}

} // namespace kessamont
