#include "RecordingUiServices.h"

namespace kessamont {

void RecordingUiServices::showError(QWidget *, const QString &caption, const QString &text)
{
    boxes.append({Box::Kind::Error, caption, text, {}});
    if (whileOpen)
        whileOpen(Box(boxes.last())); // a copy: the hook may add boxes
}

void RecordingUiServices::showMessage(QWidget *, const QString &text)
{
    boxes.append({Box::Kind::Message, QString(), text, {}});
    if (whileOpen)
        whileOpen(Box(boxes.last())); // a copy: the hook may add boxes
}

std::optional<QString> RecordingUiServices::askText(QWidget *, const QString &caption, const QString &prompt,
                                                    const QString &initial)
{
    boxes.append({Box::Kind::Prompt, caption, prompt, initial});
    if (m_answers.isEmpty())
        return std::nullopt;
    return m_answers.takeFirst();
}

bool RecordingUiServices::openUrl(const QUrl &url)
{
    openedUrls.append(url);
    return m_openSucceeds;
}

std::optional<QString> RecordingUiServices::askSaveFileName(QWidget *, const QString &caption,
                                                           const QString &suggested, const QString &)
{
    boxes.append({Box::Kind::SaveFile, caption, QString(), suggested});
    if (m_fileNames.isEmpty())
        return std::nullopt;
    return m_fileNames.takeFirst();
}

bool RecordingUiServices::startDetached(const QString &program)
{
    startedPrograms.append(program);
    return m_startSucceeds;
}

} // namespace kessamont
