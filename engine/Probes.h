#pragma once

#include <QByteArray>
#include <QDir>

namespace kessamont {

class Downloader;

// Two yes-or-no questions asked of the network before relying on it. Each makes
// one download into fixed scratch files of `folder` and answers true unless the
// files show the contrary. Both throw EngineError when the tool cannot be run
// or leaves a file it must read missing.

// False only when the tool's log says that a host name could not be resolved.
bool IsOnline(Downloader &downloader, const QDir &folder);

// False when the server answered that the page does not exist (404), or the
// page is a person's page. On a false answer the scratch files stay until the
// next probe; on true they are deleted.
bool CommunityExists(const QByteArray &address, Downloader &downloader, const QDir &folder);

// Whether wget's log (C locale) says that the server answered 404: the status
// on its last response line ("HTTP request sent, awaiting response... 404 Not
// Found", "Proxy request sent, ..." through a proxy), which after a redirect
// is the answer of the page it led to. Nothing else in the log counts: the
// address, the page's length and the speed may hold "404" too.
bool logSaysNotFound(const QByteArray &log);

} // namespace kessamont
