#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QWidget;

namespace kessamont {

// Everything the windows do that waits on the user or reaches outside the
// program: modal boxes, the one-line prompt, the desktop's browser and the
// start of a new instance. Production uses the desktop; tests install their
// own (tests/support/RecordingUiServices) so that no test ever waits on a real
// modal box.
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
    // Hands a web address to the desktop's default handler; false when none
    // could be started.
    virtual bool openUrl(const QUrl &url) = 0;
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
    bool openUrl(const QUrl &url) override;
    std::optional<QString> askSaveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                           const QString &filter) override;
    bool startDetached(const QString &program) override;
};

} // namespace kessamont
