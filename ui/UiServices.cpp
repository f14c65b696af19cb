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
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard); // an address to copy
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

bool DesktopUiServices::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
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

} // namespace kessamont
