#pragma once

class QWidget;

namespace kessamont {

// Shows "Программа сейчас перезапустится...", starts the program's own
// executable anew as an independent process and ends this instance. When the
// new instance cannot be started it says so in an error box and this instance
// keeps running; the return value is then false.
bool RestartProgram(QWidget *parent);

} // namespace kessamont
