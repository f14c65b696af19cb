#pragma once

#include "CheckReporter.h"

#include <QByteArrayList>
#include <QStringList>

// A check reporter without windows: it records what a check shows.
class RecordingReporter : public kessamont::CheckReporter
{
public:
    void appendEvent(const QByteArray &line, const QByteArray &link) override
    {
        events.append(line);
        links.append(link);
    }
    void appendEvents(const QList<kessamont::EventLine> &lines) override
    {
        batches.append(int(lines.size()));
        for (const kessamont::EventLine &line : lines) {
            events.append(line.text);
            links.append(line.link);
        }
    }
    bool isTrayIconShown() const override { return trayShown; }
    void showBalloon(const QString &text) override { balloons.append(text); }
    void showMessage(const QString &text) override { messages.append(text); }
    void showSnapshot() override { ++snapshotShown; }
    void showError(const QString &caption, const QString &text) override
    {
        errors.append(caption + QStringLiteral(" | ") + text);
    }
    void requestEnd() override { endRequested = true; }

    bool trayShown = false;
    QByteArrayList events;
    QByteArrayList links;
    QList<int> batches; // the size of each appendEvents call
    QStringList balloons;
    QStringList messages;
    QStringList errors;
    int snapshotShown = 0;
    bool endRequested = false;
};
