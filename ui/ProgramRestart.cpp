#include "ProgramRestart.h"

#include "UiServices.h"

#include <QCoreApplication>

namespace kessamont {

bool RestartProgram(QWidget *parent)
{
    UiServices &ui = UiServices::instance();
    ui.showMessage(parent, QStringLiteral("Программа сейчас перезапустится..."));
    if (!ui.startDetached(QCoreApplication::applicationFilePath())) {
        ui.showError(parent, QStringLiteral("Ошибка перезапуска"),
                     QStringLiteral("Не удалось запустить программу заново. Запустите её вручную."));
        return false;
    }
    QCoreApplication::quit();
    return true;
}

} // namespace kessamont
