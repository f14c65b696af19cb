#pragma once

class QWidget;

namespace kessamont {

// Moves a fixed-size window to the middle of the primary screen.
void centreOnScreen(QWidget *window);

} // namespace kessamont
