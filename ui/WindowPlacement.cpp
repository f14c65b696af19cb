#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVariant>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace kessamont {

namespace {

// The frame that the window system gave the last framed window of this run.
QMargins g_knownFrame;

QMargins frameOf(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    if (!window->isVisible() || !handle)
        return {};
    return handle->frameMargins();
}

const char *const WatchedProperty = "kessamontFrameWatched";

// Centres the window once more as soon as its own frame is known.
class FrameWatcher : public QObject
{
public:
    explicit FrameWatcher(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        window->setProperty(WatchedProperty, true);
        window->installEventFilter(this);
    }
    ~FrameWatcher() override
    {
        if (m_window)
            m_window->setProperty(WatchedProperty, QVariant());
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::UpdateRequest:
            settle();
            break;
        case QEvent::Hide:
            deleteLater();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void settle()
    {
        if (m_done || !m_window)
            return;
        const QMargins frame = frameOf(m_window);
        if (frame.isNull())
            return; // not framed (yet): nothing to correct
        m_done = true;
        g_knownFrame = frame;
        m_window->removeEventFilter(this);
        centreOnScreen(m_window);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    bool m_done = false;
};

} // namespace

QPoint centredFramePosition(const QSize &client, const QMargins &frame, const QRect &available)
{
    QRect outer(QPoint(0, 0), client.grownBy(frame));
    outer.moveCenter(available.center());
    return outer.topLeft();
}

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QMargins frame = frameOf(window);
    const bool framed = !frame.isNull();
    if (framed)
        g_knownFrame = frame;
    else
        frame = g_knownFrame;
    window->move(centredFramePosition(window->size(), frame, screen->availableGeometry()));
    if (!framed && !window->property(WatchedProperty).toBool())
        new FrameWatcher(window);
}

} // namespace kessamont
