#include "Unit4.h"

#include "WindowPlacement.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>

namespace kessamont {

namespace {
const int ClientWidth = 430;
const int ClientHeight = 196;
const QRect PictureFrame(224, -8, 302, 206); // partly outside the window: cut off there
} // namespace

QString TForm4::descriptionText()
{
    return QStringLiteral("Программа для мониторинга\n"
                          "участников сообществ \n"
                          "соц-сети Вконтакте.\n"
                          "\n"
                          "Версия: 1.0");
}

TForm4::TForm4(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("О программе"));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMinMaxButtonsHint)
                   | Qt::MSWindowsFixedSizeDialogHint);
    QFont smallFont = font();
    smallFont.setPixelSize(11);
    setFont(smallFont);
    setFixedSize(ClientWidth, ClientHeight);

    // The picture first, so that the texts are drawn over it where they meet.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(PictureFrame);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    const QPixmap picture(QStringLiteral(":/pictures/about.png"));
    if (!picture.isNull())
        Image1->setPixmap(picture.scaled(PictureFrame.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    Label1 = new QLabel(QStringLiteral("KESSAMONT"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    QFont titleFont = font();
    titleFont.setPixelSize(19);
    titleFont.setBold(true);
    Label1->setFont(titleFont);
    Label1->setGeometry(24, 32, 174, 24);

    Label2 = new QLabel(descriptionText(), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setGeometry(24, 72, 145, 105);
    // The text keeps its box; where the desktop's font is wider than the one
    // it was laid out for, the font gets smaller until every line fits.
    QFont textFont = Label2->font();
    while (textFont.pixelSize() > 8
           && QFontMetrics(textFont).boundingRect(Label2->rect(), Qt::AlignLeft | Qt::AlignTop, descriptionText()).width()
                  > Label2->width()) {
        textFont.setPixelSize(textFont.pixelSize() - 1);
    }
    Label2->setFont(textFont);

    centreOnScreen(this);
}

} // namespace kessamont
