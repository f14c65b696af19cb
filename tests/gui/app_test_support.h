#pragma once

// What the tests of the main window, the start-up and the tray share: a
// program folder watched through the fake site, the recorded boxes, and the
// program's windows created in their start-up order.

#include "AppContext.h"
#include "BackgroundScrape.h"
#include "CheckRunner.h"
#include "FakeSite.h"
#include "Startup.h"
#include "TextFiles.h"
#include "RecordingUiServices.h"
#include "Unit1.h"
#include "Unit3.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// The pictures are built into the static GUI library; the linker keeps them
// only when asked to (outside any namespace).
inline void initAppResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace apptest {

using kessamont::RecordingUiServices;
using Box = RecordingUiServices::Box;
using Members = QList<QPair<QByteArray, QByteArray>>; // (link, name)

constexpr int LongWaitMs = 120000; // generous: downloads run for real

inline const QString RestartText = QStringLiteral("Программа сейчас перезапустится...");
inline const QString IntervalChangedLine = QStringLiteral("Интервал проверки успешно изменен...");

// "<n> members": "/id<i>" named "<prefix> <i>".
inline Members generated(int n, const QByteArray &prefix = "Участник")
{
    Members members;
    for (int i = 1; i <= n; ++i)
        members.append({"/id" + QByteArray::number(i), prefix + ' ' + QByteArray::number(i)});
    return members;
}

// "<n> members" whose names are all equally long ("Участник 007"), so that
// no name is part of another one.
inline Members padded(int n)
{
    Members members;
    for (int i = 1; i <= n; ++i)
        members.append({"/id" + QByteArray::number(i), "Участник " + QByteArray::number(i).rightJustified(3, '0')});
    return members;
}

inline QByteArray crlfLines(const QByteArrayList &lines)
{
    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + "\r\n";
    return out;
}

inline QByteArrayList namesOf(const Members &members)
{
    QByteArrayList out;
    for (const auto &member : members)
        out.append(member.second);
    return out;
}

inline QByteArrayList linksOf(const Members &members)
{
    QByteArrayList out;
    for (const auto &member : members)
        out.append(member.first);
    return out;
}

// Restores the current directory, which the setup dialog's start-up changes.
class ScopedCurrentDir
{
public:
    ~ScopedCurrentDir() { QDir::setCurrent(m_old); }

private:
    QString m_old = QDir::currentPath();
};

// One program folder, the recorded boxes, and the program in it.
class Installation
{
public:
    explicit Installation(const FakeSite &site)
        : m_site(site)
    {
        auto services = std::make_unique<RecordingUiServices>();
        ui = services.get();
        kessamont::UiServices::install(std::move(services));
    }

    ~Installation()
    {
        program.reset();
        kessamont::UiServices::install(nullptr);
    }

    QString file(const QString &name) const { return QDir(m_dir.path()).filePath(name); }
    QDir folder() const { return QDir(m_dir.path()); }

    void write(const QString &name, const QByteArray &content) const
    {
        QFile out(file(name));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
    QByteArray read(const QString &name) const { return kessamont::files::readAll(file(name)).value_or("(none)"); }
    bool exists(const QString &name) const { return QFile::exists(file(name)); }

    // A registered community, optionally with its saved snapshot.
    void watch(const QByteArray &address, int interval = 3600000, const QByteArray &extraLines = {}) const
    {
        write(QStringLiteral("settings.isf"), address + "\r\n" + QByteArray::number(interval) + "\r\n" + extraLines);
    }
    void saveSnapshot(const Members &members) const
    {
        write(QStringLiteral("last.txt"), crlfLines(namesOf(members)));
        write(QStringLiteral("last_ids.txt"), crlfLines(linksOf(members)));
    }

    // Creates the windows in their start-up order. Unless asked for, the
    // deferred first check is switched off so that a test decides when
    // checks run.
    bool start(bool deferredCheck = false, bool waitForSnapshot = true)
    {
        kessamont::WgetDownloader::Limits limits;
        limits.networkTimeoutSec = 10;
        limits.runLimitMs = 60000;
        program = std::make_unique<kessamont::Program>(folder(), limits);
        const bool started = program->start(showing);
        if (started && !deferredCheck)
            program->form1()->Timer2->stop();
        // The saved snapshot is loaded on a worker thread; unless asked not
        // to, the test goes on once it is in.
        if (started && waitForSnapshot)
            program->form3()->waitForSnapshot();
        return started;
    }

    kessamont::TForm1 &form1() const { return *program->form1(); }
    kessamont::TForm3 &form3() const { return *program->form3(); }
    kessamont::AppContext &context() const { return program->context(); }

    // The lines of the event list.
    QStringList events() const
    {
        QStringList out;
        const QAbstractItemModel *list = form1().ListBox3->model();
        for (int i = 0; i < list->rowCount(); ++i)
            out.append(list->index(i, 0).data().toString());
        return out;
    }
    int checkLines() const
    {
        return int(events().filter(QRegularExpression(QStringLiteral(": проведена проверка\\.$"))).size());
    }

    // Nothing is being read: no check, no first snapshot.
    bool idle() const { return !context().scrape.isRunning() && !form1().checks().isRunning(); }

    QStringList messages() const { return texts(Box::Kind::Message); }
    QStringList errors() const { return texts(Box::Kind::Error); }
    QStringList texts(Box::Kind kind) const
    {
        QStringList out;
        for (const Box &box : ui->boxes)
            if (box.kind == kind)
                out.append(kind == Box::Kind::Error ? box.caption + '|' + box.text : box.text);
        return out;
    }

    // The member-list pages requested of the site, "<community>@<offset>", in order.
    QStringList memberPageRequests() const
    {
        static const QRegularExpression page(QStringLiteral("/([^/?]+)\\?act=members&offset=(\\d+)"));
        QStringList out;
        for (const QString &request : m_site.requests()) {
            const QRegularExpressionMatch m = page.match(request);
            if (m.hasMatch())
                out.append(m.captured(1) + '@' + m.captured(2));
        }
        return out;
    }

    RecordingUiServices *ui = nullptr;
    std::unique_ptr<kessamont::Program> program;
    // How start() brings the program up (--tray: in the tray).
    kessamont::StartShowing showing = kessamont::StartShowing::Window;

private:
    const FakeSite &m_site;
    ScopedCurrentDir m_keepDir;
    QTemporaryDir m_dir;
};

// The members that the site lists for a community now (its .members file,
// which churn rewrites).
inline Members siteMembers(const FakeSite &site, const QString &community)
{
    Members out;
    QFile in(QDir(site.dataDir()).filePath(community + QStringLiteral(".members")));
    if (!in.open(QIODevice::ReadOnly))
        return out;
    for (QByteArray line : in.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype tab = line.indexOf('\t');
        out.append({line.left(tab), line.mid(tab + 1)});
    }
    return out;
}

} // namespace apptest
