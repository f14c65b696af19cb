#pragma once

#include <QStringList>

class QCoreApplication;

namespace kessamont {

// Qt's own texts (the standard buttons of boxes and prompts, a line edit's
// context menu, the file dialog) in Russian, like the rest of the program:
// Qt's translation `qtbase_ru.qm` is installed for the application.
//
// Where it is looked for, in order: the folder "translations" beside the
// executable (the Windows packages ship it there), then Qt's own folder of
// translations (on Debian, the package qt6-translations-l10n). Without it the
// program works on with Qt's English texts; false then.
bool installQtTranslations(QCoreApplication &app);

// The folders named above, for this executable.
QStringList qtTranslationFolders();

} // namespace kessamont
