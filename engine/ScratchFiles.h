#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The program's own scratch files: what a download, a probe or a half-done
// write leaves in the program's folder when the program is killed meanwhile.
namespace kessamont {

// True for the name of one of those files: page files pg<digits>.txt, the
// probes' netcheck.txt, netcheck2.txt, checking.txt, checking2.txt, an API
// request's body and answer (api-<six letters or digits>.body and .answer), the
// temporaries of a save beside last.txt, last_ids.txt, settings.isf or the
// access key's access_key.dat (the file's name, a dot and six letters or
// digits) and the snapshot's own last.txt.new, last_ids.txt.new and
// last_source.txt.new.
bool isScratchFile(const QString &name);

// Removes the folder's scratch files and nothing else; returns the names
// removed. The snapshot's new files stay while a commit marker says they are
// still needed: recoverSnapshot decides about them, and runs first.
QStringList removeScratchFiles(const QDir &folder);

} // namespace kessamont
