#pragma once

#include <QDialog>

class QLabel;

namespace kessamont {

// The About dialog: the program's name, what it does, its version and a
// picture. Created hidden at start-up; closing it only hides it.
class TForm4 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);

    static QString descriptionText();

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Image1;
};

} // namespace kessamont
