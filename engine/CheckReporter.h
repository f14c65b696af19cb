#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace kessamont {

// One event line with the link it names (empty when it names none).
struct EventLine
{
    QByteArray text;
    QByteArray link;
    bool operator==(const EventLine &) const = default;
};

} // namespace kessamont

Q_DECLARE_TYPEINFO(kessamont::EventLine, Q_RELOCATABLE_TYPE);

namespace kessamont {

// Everything of the windows that a check or a scrape touches. The main window
// (with the member browser) implements it; tests implement it with lists.
class CheckReporter
{
public:
    virtual ~CheckReporter() = default;

    // Appends a line to the event list. `link` is the member link that belongs
    // to a left or joined line (empty for every other line).
    virtual void appendEvent(const QByteArray &line, const QByteArray &link = {}) = 0;
    // Appends the lines in their order, as one step: a check's report of a
    // large community may hold many thousands of them.
    virtual void appendEvents(const QList<EventLine> &lines)
    {
        for (const EventLine &line : lines)
            appendEvent(line.text, line.link);
    }
    virtual bool isTrayIconShown() const = 0;
    virtual void showBalloon(const QString &text) = 0;
    // A modal message box with one OK button; returns when it was closed.
    virtual void showMessage(const QString &text) = 0;
    // Has the member browser show the snapshot just saved.
    virtual void showSnapshot() = 0;
    // A modal error box (error icon, one OK button).
    virtual void showError(const QString &caption, const QString &text) = 0;
    // Asks the application to end once the current handler returns.
    virtual void requestEnd() = 0;
};

} // namespace kessamont
