#include "UiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>

namespace kessamont {

namespace {
std::unique_ptr<UiServices> &installed()
{
    static std::unique_ptr<UiServices> services;
    return services;
}
} // namespace

UiServices &UiServices::instance()
{
    static DesktopUiServices desktop;
    if (installed())
        return *installed();
    return desktop;
}

void UiServices::install(std::unique_ptr<UiServices> services)
{
    installed() = std::move(services);
}

void DesktopUiServices::showError(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void DesktopUiServices::showMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<QString> DesktopUiServices::askText(QWidget *parent, const QString &caption,
                                                  const QString &prompt, const QString &initial)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

void DesktopUiServices::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

std::optional<QString> DesktopUiServices::askSaveFileName(QWidget *parent, const QString &caption,
                                                         const QString &suggested, const QString &filter)
{
    const QString path = QFileDialog::getSaveFileName(parent, caption, suggested, filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool DesktopUiServices::startDetached(const QString &program)
{
    return QProcess::startDetached(program, {});
}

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

void RecordingUiServices::openUrl(const QUrl &url)
{
    openedUrls.append(url);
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
