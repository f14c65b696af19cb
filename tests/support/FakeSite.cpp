#include "FakeSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray escapedName(const QByteArray &name)
{
    QByteArray out;
    for (const char c : name) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}
QByteArray unescapedName(const QByteArray &raw)
{
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += raw[i];
        }
    }
    return out;
}

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}
} // namespace

FakeSite::FakeSite(Api api)
    : m_dataPath(m_data.path())
{
    if (api == Api::OverTls) {
        const QByteArray running = qgetenv("KESSAMONT_API_SITE");
        if (!running.isEmpty()) {
            takeRunningSite(running);
            return;
        }
#ifdef Q_OS_WIN
        m_error = QStringLiteral("the Windows build serves no TLS: run the test under with-api-site.sh");
        return;
#endif
        if (!makeAuthority())
            return;
    }
    QStringList arguments{QStringLiteral("--data"), m_dataPath, QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--log"), QDir(m_dataPath).filePath(QStringLiteral("requests.log"))};
    if (api == Api::OverTls)
        arguments += {QStringLiteral("--api-log"), QDir(m_dataPath).filePath(QStringLiteral("api.log")),
                      QStringLiteral("--tls-cert"), QDir(m_own.path()).filePath(QStringLiteral("api.vk.com.crt")),
                      QStringLiteral("--tls-key"), QDir(m_own.path()).filePath(QStringLiteral("api.vk.com.key"))};
    m_process.setProgram(QStringLiteral(FAKE_SITE_PATH));
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_port = start();
    if (m_port == 0)
        m_error = QStringLiteral("fake_site did not start");
}

bool FakeSite::makeAuthority()
{
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("/bin/sh"), {QStringLiteral(FAKE_SITE_AUTHORITY_SCRIPT), m_own.path()});
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        m_error = QStringLiteral("no test authority: ") + QString::fromLocal8Bit(make.readAll());
        return false;
    }
    m_authority = QDir(m_own.path()).filePath(QStringLiteral("ca.crt"));
    m_wgetrc = QDir(m_own.path()).filePath(QStringLiteral("wgetrc"));
    writeFile(m_wgetrc, "ca_certificate = " + m_authority.toUtf8() + '\n');
    return true;
}

void FakeSite::takeRunningSite(const QByteArray &site)
{
    // "<port> <folder>", the folder a path of the Linux side: under Wine the
    // Linux root is drive Z:.
    m_ownProcess = false;
    const qsizetype blank = site.indexOf(' ');
    QString folder = QString::fromLocal8Bit(site.mid(blank + 1));
#ifdef Q_OS_WIN
    folder.prepend(QStringLiteral("Z:"));
#endif
    m_dataPath = QDir(folder).filePath(QStringLiteral("data"));
    m_authority = QDir(folder).filePath(QStringLiteral("authority/ca.crt"));
    m_wgetrc = QDir(m_own.path()).filePath(QStringLiteral("wgetrc"));
    writeFile(m_wgetrc, "ca_certificate = " + QDir::toNativeSeparators(m_authority).toUtf8() + '\n');
    // A fresh site for this test: its data goes, its logs are read from their ends on.
    const QDir data(m_dataPath);
    for (const QString &name : data.entryList(QDir::Files)) {
        if (!name.endsWith(QStringLiteral(".log")))
            QFile::remove(data.filePath(name));
    }
    clearRequests();
    m_apiRequestsFrom = QFileInfo(data.filePath(QStringLiteral("api.log"))).size();
    m_port = site.left(blank).toInt();
    if (m_port == 0 || !data.exists())
        m_error = QStringLiteral("KESSAMONT_API_SITE names no site: ") + QString::fromLocal8Bit(site);
}

int FakeSite::start()
{
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return 0;
    QByteArray line;
    for (int i = 0; i < 100 && !line.contains('\n'); ++i) {
        m_process.waitForReadyRead(100);
        line += m_process.readAll();
    }
    return line.startsWith("LISTENING ") ? line.mid(10).trimmed().toInt() : 0;
}

void FakeSite::stop()
{
    if (!m_ownProcess)
        return;
#ifdef Q_OS_WIN
    // A console program has no window to take a close request.
    m_process.kill();
    m_process.waitForFinished(3000);
    return;
#endif
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

FakeSite::~FakeSite()
{
    stop();
}

void FakeSite::routeProcessTraffic() const
{
    const QByteArray proxyUrl = proxy().toUtf8();
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        qputenv(name, proxyUrl);
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    if (!m_wgetrc.isEmpty())
        qputenv("WGETRC", QDir::toNativeSeparators(m_wgetrc).toLocal8Bit());
}

void FakeSite::setApiConf(const QByteArray &directives) const
{
    writeFile(QDir(dataDir()).filePath(QStringLiteral("api.conf")), directives);
}

void FakeSite::setApiCommunity(const QString &community, const QByteArray &directives) const
{
    writeFile(QDir(dataDir()).filePath(community + QStringLiteral(".api")), directives);
}

QList<FakeSite::ApiRequest> FakeSite::apiRequests() const
{
    QList<ApiRequest> requests;
    QFile file(QDir(dataDir()).filePath(QStringLiteral("api.log")));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_apiRequestsFrom))
        return requests;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // "<ms> <method> v=<v> <outcome...>"
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 4 || !words[2].startsWith("v="))
            continue;
        requests.append({words[0].toLongLong(), words[1], words[2].mid(2), words.mid(3).join(' ')});
    }
    return requests;
}

QByteArray FakeSite::logs() const
{
    QByteArray all;
    for (const char *name : {"requests.log", "api.log"}) {
        QFile file(QDir(dataDir()).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

void FakeSite::setMembers(const QString &community, const QList<QPair<QByteArray, QByteArray>> &members) const
{
    QByteArray content;
    for (const auto &[link, name] : members)
        content += link + '\t' + escapedName(name) + '\n';
    writeFile(QDir(dataDir()).filePath(community + QStringLiteral(".members")), content);
}

void FakeSite::setGeneratedMembers(const QString &community, int n, const QByteArray &prefix) const
{
    QList<QPair<QByteArray, QByteArray>> members;
    members.reserve(n);
    for (int i = 1; i <= n; ++i)
        members.append({"/id" + QByteArray::number(i), prefix + ' ' + QByteArray::number(i)});
    setMembers(community, members);
}

void FakeSite::setConf(const QString &community, const QByteArray &directives) const
{
    writeFile(QDir(dataDir()).filePath(community + QStringLiteral(".conf")), directives);
}

void FakeSite::setPage(const QString &community, int page, const QByteArray &html) const
{
    writeFile(QDir(dataDir()).filePath(QStringLiteral("%1.page%2.html").arg(community).arg(page)), html);
}

void FakeSite::addPerson(const QString &name) const
{
    QFile file(QDir(dataDir()).filePath(QStringLiteral("persons.txt")));
    if (file.open(QIODevice::Append))
        file.write(name.toUtf8() + '\n');
}

void FakeSite::setMoved(const QString &name, const QByteArray &target) const
{
    writeFile(QDir(dataDir()).filePath(name + QStringLiteral(".moved")), target + '\n');
}

QList<QPair<QByteArray, QByteArray>> FakeSite::members(const QString &community) const
{
    QList<QPair<QByteArray, QByteArray>> out;
    for (const QByteArray &line : linesOf(QDir(dataDir()).filePath(community + QStringLiteral(".members")))) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype tab = line.indexOf('\t');
        out.append(tab < 0 ? qMakePair(line, QByteArray()) : qMakePair(line.left(tab), unescapedName(line.mid(tab + 1))));
    }
    return out;
}

QList<FakeSite::Change> FakeSite::churnLog(const QString &community) const
{
    QList<Change> out;
    for (const QByteArray &line : linesOf(QDir(dataDir()).filePath(community + QStringLiteral(".churn.log")))) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            out.append({fields[0] == "left", fields[1], unescapedName(fields[2])});
    }
    return out;
}

QStringList FakeSite::requests() const
{
    QFile file(QDir(dataDir()).filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_requestsFrom))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void FakeSite::clearRequests() const
{
    // The site keeps writing where it was (on Windows a log cut short from
    // outside is filled up to there): the requests so far are skipped instead.
    m_requestsFrom = QFileInfo(QDir(dataDir()).filePath(QStringLiteral("requests.log"))).size();
}

QByteArray memberListPage(const QList<QPair<QByteArray, QByteArray>> &members, bool end)
{
    QByteArray html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n"
                      "<div class=\"basis\"><h4 class=\"slim_header\">Участники сообщества</h4>\n"
                      "<div class=\"upanel\">\n";
    for (const auto &[link, name] : members)
        html += "<a href=\"" + link + "\" class=\"inline_item\"><div class=\"ii_img\"></div>"
                "<div class=\"ii_body\"><span class=\"ii_owner\">" + name + "</span></div></a>\n";
    if (!members.isEmpty())
        html += "<div class=\"ii_body\"><b class=\"ii_invite\">Пригласить друзей</b></div>\n";
    if (end)
        html += "<div class=\"empty\">Ни одного участника не найдено.</div>\n";
    html += "</div></div></body></html>\n";
    return html;
}
