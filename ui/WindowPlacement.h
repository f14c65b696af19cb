#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kessamont {

// Moves a fixed-size window to the middle of the primary screen: its frame,
// title bar included, is centred. Before the window system has framed the
// window, the frame of a window already framed in this run stands in for it,
// and the window is centred again once its own frame is known.
void centreOnScreen(QWidget *window);

// Where a window whose client area has `client` size and whose frame adds
// `frame` goes so that the frame is centred in `available`: the frame's top
// left corner, which is what QWidget::move() takes for a window.
QPoint centredFramePosition(const QSize &client, const QMargins &frame, const QRect &available);

} // namespace kessamont
