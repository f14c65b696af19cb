#pragma once

#include "UiServices.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace kessamont {

// For tests: records every box, prompt, URL and started program, and answers
// prompts from a queue (setNextAnswer) and file prompts from another
// (setNextFileName); an empty queue cancels the prompt.
class RecordingUiServices final : public UiServices
{
public:
    struct Box
    {
        enum class Kind { Error, Message, Prompt, SaveFile };
        Kind kind;
        QString caption;
        QString text;
        QString initial; // prompts: the pre-filled text; file prompts: the suggested path
    };

    void showError(QWidget *parent, const QString &caption, const QString &text) override;
    void showMessage(QWidget *parent, const QString &text) override;
    std::optional<QString> askText(QWidget *parent, const QString &caption, const QString &prompt,
                                   const QString &initial) override;
    bool openUrl(const QUrl &url) override;
    std::optional<QString> askSaveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                           const QString &filter) override;
    bool startDetached(const QString &program) override;

    void setNextFileName(std::optional<QString> path) { m_fileNames.push_back(std::move(path)); }
    void setNextAnswer(std::optional<QString> answer) { m_answers.push_back(std::move(answer)); }
    void setStartSucceeds(bool succeeds) { m_startSucceeds = succeeds; }
    // Whether openUrl() finds a browser to start (it records the address either way).
    void setOpenSucceeds(bool succeeds) { m_openSucceeds = succeeds; }

    // Runs while an error or message box is "open", after it is recorded: what
    // the event loop would deliver during the real modal box (timer ticks,
    // menu commands).
    std::function<void(const Box &)> whileOpen;

    QList<Box> boxes;
    QList<QUrl> openedUrls;
    QStringList startedPrograms;

private:
    QList<std::optional<QString>> m_answers;
    QList<std::optional<QString>> m_fileNames;
    bool m_startSucceeds = true;
    bool m_openSucceeds = true;
};

} // namespace kessamont
