#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace kessamont {

// The values that live for the whole run of the program. The application owns
// one instance and hands it to the engine and the windows by reference.
struct MonitorState
{
    QByteArray communityAddress;  // first line of settings.isf
    QByteArrayList snapshotNames; // lines of last.txt
    QByteArrayList currentNames;  // names found by the running check
    QByteArrayList currentLinks;  // links that pair with the latest names
    QByteArrayList previousLinks; // links that pair with snapshotNames during a check
};

} // namespace kessamont
