#pragma once

#include "CaseFolding.h"
#include "MemberCheck.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <QByteArrayList>
#include <QDir>
#include <QStringList>

// The member browser's list as it behaves one change of the search text at a
// time, without any shortcut: every pass folds every name shown, and the whole
// snapshot is read from the files whenever it is shown. The reference for the
// browser's own search in tests and in the benchmark.
struct SequentialSearch
{
    QDir folder;
    QByteArrayList names, links;
    bool filtered = false;

    explicit SequentialSearch(const QString &path) : folder(path) {}

    void showSnapshot()
    {
        names = kessamont::files::readLinesOrEmpty(folder.filePath(kessamont::SnapshotNamesFile));
        links = kessamont::files::readLinesOrEmpty(folder.filePath(kessamont::SnapshotLinksFile));
        filtered = false;
    }
    void change(const QString &text)
    {
        const QByteArray typed = text.toUtf8();
        if (kessamont::text::isBlank(typed)) {
            showSnapshot();
            return;
        }
        const QByteArray key = kessamont::SearchKey(typed);
        QByteArrayList keptNames, keptLinks;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (kessamont::SearchKey(names.at(i)).contains(key)) {
                keptNames.append(names.at(i));
                keptLinks.append(links.value(i));
            }
        }
        if (keptNames.isEmpty()) {
            showSnapshot();
            return;
        }
        names = keptNames;
        links = keptLinks;
        filtered = true;
    }
    QStringList shownTexts() const
    {
        QStringList out;
        for (const QByteArray &name : names)
            out.append(QString::fromUtf8(name));
        return out;
    }
};
