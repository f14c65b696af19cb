#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <functional>
#include <optional>

class QWidget;

namespace kessamont {

// Everything the windows do that waits on the user or reaches outside the
// program: modal boxes, the one-line prompt, the desktop's browser and the
// start of a new instance. Production uses the desktop; tests install their
// own (see RecordingUiServices) so that no test ever waits on a real modal box.
class UiServices
{
public:
    virtual ~UiServices() = default;

    // Modal error box: caption, text, error icon, one OK button.
    virtual void showError(QWidget *parent, const QString &caption, const QString &text) = 0;
    // Modal message with one OK button under the application's title.
    virtual void showMessage(QWidget *parent, const QString &text) = 0;
    // One-line input prompt with OK and Cancel; nothing when cancelled.
    virtual std::optional<QString> askText(QWidget *parent, const QString &caption,
                                           const QString &prompt, const QString &initial) = 0;
    // Hands a web address to the desktop's default handler; the outcome is ignored.
    virtual void openUrl(const QUrl &url) = 0;
    // Modal prompt for the name of a file to write, starting at `suggested`;
    // `filter` as QFileDialog takes it. Nothing when cancelled.
    virtual std::optional<QString> askSaveFileName(QWidget *parent, const QString &caption,
                                                   const QString &suggested, const QString &filter) = 0;
    // Starts `program` as an independent process; false when it could not be started.
    virtual bool startDetached(const QString &program) = 0;

    // The services in force (the desktop's unless a test installed others).
    static UiServices &instance();
    // Installs `services` for the rest of the run (tests), or the desktop's again with nullptr.
    static void install(std::unique_ptr<UiServices> services);
};

// The desktop's services: QMessageBox, QInputDialog, QDesktopServices, QProcess.
class DesktopUiServices final : public UiServices
{
public:
    void showError(QWidget *parent, const QString &caption, const QString &text) override;
    void showMessage(QWidget *parent, const QString &text) override;
    std::optional<QString> askText(QWidget *parent, const QString &caption, const QString &prompt,
                                   const QString &initial) override;
    void openUrl(const QUrl &url) override;
    std::optional<QString> askSaveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                           const QString &filter) override;
    bool startDetached(const QString &program) override;
};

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
    void openUrl(const QUrl &url) override;
    std::optional<QString> askSaveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                           const QString &filter) override;
    bool startDetached(const QString &program) override;

    void setNextFileName(std::optional<QString> path) { m_fileNames.push_back(std::move(path)); }
    void setNextAnswer(std::optional<QString> answer) { m_answers.push_back(std::move(answer)); }
    void setStartSucceeds(bool succeeds) { m_startSucceeds = succeeds; }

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
};

} // namespace kessamont
