#include "CommunityStore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

constexpr QByteArrayView kCounterPrefix = "# churn-counter ";
constexpr QByteArrayView kLiveStepPrefix = "# live-churn-step ";

bool isSkipped(const QByteArray &line)
{
    return line.trimmed().isEmpty() || line.startsWith('#');
}

} // namespace

CommunityStore::CommunityStore(QString dataDir)
    : m_dir(std::move(dataDir))
{
}

bool CommunityStore::isValidName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.\\-]{0,99}$"));
    return re.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

QString CommunityStore::path(const QString &fileName) const
{
    return m_dir + QLatin1Char('/') + fileName;
}

std::optional<QByteArray> CommunityStore::readFile(const QString &fileName) const
{
    QFile f(path(fileName));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

bool CommunityStore::hasMembersFile(const QString &name) const
{
    return isValidName(name) && QFile::exists(path(name + QStringLiteral(".members")));
}

bool CommunityStore::communityExists(const QString &name) const
{
    if (!isValidName(name))
        return false;
    if (hasMembersFile(name) || QFile::exists(path(name + QStringLiteral(".html"))))
        return true;
    const QStringList pages = QDir(m_dir).entryList({name + QStringLiteral(".page*.html")}, QDir::Files);
    static const QRegularExpression pageRe(QStringLiteral("^\\.page\\d+\\.html$"));
    for (const QString &file : pages) {
        if (pageRe.match(file.mid(name.size())).hasMatch())
            return true;
    }
    return false;
}

bool CommunityStore::personExists(const QString &name) const
{
    if (!isValidName(name))
        return false;
    const auto data = readFile(QStringLiteral("persons.txt"));
    if (!data)
        return false;
    const QByteArray wanted = name.toUtf8();
    for (const QByteArray &line : splitLines(*data)) {
        if (!isSkipped(line) && line.trimmed() == wanted)
            return true;
    }
    return false;
}

QList<QByteArray> CommunityStore::splitLines(const QByteArray &data)
{
    QList<QByteArray> lines = data.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

QByteArray CommunityStore::decodeName(const QByteArray &raw)
{
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\' || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        const char next = raw[i + 1];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: out += c; out += next; break; // unknown escape: kept as written
        }
        ++i;
    }
    return out;
}

QByteArray CommunityStore::encodeName(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

QList<Member> CommunityStore::parseMembers(const QByteArray &data)
{
    QList<Member> result;
    for (const QByteArray &line : splitLines(data)) {
        if (isSkipped(line))
            continue;
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0)
            result.append({line, QByteArray()});
        else
            result.append({line.left(tab), decodeName(line.mid(tab + 1))});
    }
    return result;
}

QList<Member> CommunityStore::members(const QString &name) const
{
    if (!isValidName(name))
        return {};
    const auto data = readFile(name + QStringLiteral(".members"));
    if (!data) {
        m_parsed.remove(name);
        return {};
    }
    // A large list is read at every request: its parsing is kept for as
    // long as the file holds the very same bytes.
    const auto parsed = m_parsed.constFind(name);
    if (parsed != m_parsed.cend() && parsed->bytes == *data)
        return parsed->members;
    QList<Member> result = parseMembers(*data);
    m_parsed.insert(name, {*data, result});
    return result;
}

CommunityConf CommunityStore::conf(const QString &name) const
{
    CommunityConf conf;
    if (!isValidName(name))
        return conf;
    const auto data = readFile(name + QStringLiteral(".conf"));
    if (!data)
        return conf;
    for (const QByteArray &line : splitLines(*data)) {
        if (isSkipped(line.trimmed()))
            continue;
        const QList<QByteArray> w = line.simplified().split(' ');
        const QByteArray &cmd = w[0];
        auto num = [&](int i) { return i < w.size() ? w[i].toInt() : -1; };
        if (cmd == "status" && w.size() == 3)
            conf.status.insert(num(1), num(2));
        else if (cmd == "drop" && w.size() == 2)
            conf.drop.insert(num(1));
        else if (cmd == "slow" && w.size() == 3)
            conf.slowMs.insert(num(1), num(2));
        else if (cmd == "no_end_marker" && w.size() == 1)
            conf.noEndMarker = true;
        else if (cmd == "repeat_from" && w.size() == 2)
            conf.repeatFrom = num(1);
        else if (cmd == "login" && w.size() == 1)
            conf.login = true;
        else if (cmd == "churn" && w.size() == 2)
            conf.churn = num(1);
        else if (cmd == "close_early" && w.size() == 2)
            conf.closeEarly.insert(num(1));
        else if (cmd == "short_length" && w.size() == 2)
            conf.shortLength.insert(num(1));
        else if (cmd == "shift_on_retry" && w.size() == 2)
            conf.shiftOnRetry.insert(num(1));
        else if (cmd == "status_once" && w.size() == 3)
            conf.statusOnce.insert(num(1), num(2));
        else if (cmd == "alternate_from" && w.size() == 2)
            conf.alternateFrom = num(1);
        else if (cmd == "delay_ms" && w.size() == 2)
            conf.delayMs = std::max(0, num(1));
        else if (cmd == "endless" && w.size() == 2)
            conf.endless.insert(num(1));
        else if (cmd == "leave_before" && (w.size() == 3 || w.size() == 4))
            conf.leaveBefore.insert(num(1), {w.size() == 4 ? std::max(0, num(3)) : 0, std::max(0, num(2))});
        else if (cmd == "live_churn" && w.size() >= 3 && w.size() <= 5) {
            conf.liveChurn.leaves = std::max(0, num(1));
            conf.liveChurn.joins = std::max(0, num(2));
            conf.liveChurn.every = w.size() > 3 ? std::max(1, num(3)) : 1;
            conf.liveChurn.seed = w.size() > 4 ? w[4].toUInt() : 1;
        }
        else
            std::fprintf(stderr, "fake_site: %s.conf: ignored line: %s\n",
                         qPrintable(name), line.constData());
    }
    return conf;
}

std::optional<QByteArray> CommunityStore::memberPageOverride(const QString &name, int page) const
{
    if (!isValidName(name))
        return std::nullopt;
    return readFile(name + QStringLiteral(".page%1.html").arg(page));
}

std::optional<QByteArray> CommunityStore::communityPageOverride(const QString &name) const
{
    if (!isValidName(name))
        return std::nullopt;
    return readFile(name + QStringLiteral(".html"));
}

std::optional<QByteArray> CommunityStore::movedTo(const QString &name) const
{
    if (!isValidName(name))
        return std::nullopt;
    const auto data = readFile(name + QStringLiteral(".moved"));
    if (!data)
        return std::nullopt;
    return data->trimmed();
}

void CommunityStore::churn(const QString &name, int n)
{
    if (n <= 0 || !hasMembersFile(name))
        return;
    const QString fileName = name + QStringLiteral(".members");
    const auto data = readFile(fileName);
    if (!data)
        return;

    int counter = 0;
    for (const QByteArray &line : splitLines(*data)) {
        if (line.startsWith(kCounterPrefix))
            counter = line.mid(kCounterPrefix.size()).trimmed().toInt();
    }
    ++counter;

    QList<Member> list = members(name);
    QSet<QByteArray> links;
    for (const Member &m : list)
        links.insert(m.link);

    // Deterministic removal positions derived from the counter.
    for (int i = 0; i < n && !list.isEmpty(); ++i) {
        const qsizetype pos = (qsizetype(counter) * 7 + qsizetype(i) * 13) % list.size();
        links.remove(list[pos].link);
        list.removeAt(pos);
    }
    for (int i = 0; i < n; ++i) {
        QByteArray link = QByteArray("/id9") + QByteArray::number(counter).rightJustified(6, '0')
                          + QByteArray::number(i).rightJustified(3, '0');
        while (links.contains(link))
            link += '0';
        links.insert(link);
        const QString memberName = QStringLiteral("Новый Участник %1-%2").arg(counter).arg(i + 1);
        list.append({link, memberName.toUtf8()});
    }

    QByteArray out = kCounterPrefix.toByteArray() + QByteArray::number(counter) + '\n';
    for (const Member &m : list)
        out += m.link + '\t' + encodeName(m.name) + '\n';

    QSaveFile f(path(fileName));
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit())
        std::fprintf(stderr, "fake_site: cannot write %s\n", qPrintable(path(fileName)));
}

void CommunityStore::leave(const QString &name, qsizetype from, qsizetype count)
{
    const QString fileName = name + QStringLiteral(".members");
    const auto data = readFile(fileName);
    if (!data)
        return;
    QList<Member> list = members(name);
    from = std::min(from, list.size());
    count = std::min(count, list.size() - from);
    QByteArray out;
    for (const QByteArray &line : splitLines(*data))
        if (line.startsWith('#'))
            out += line + '\n';
    QByteArray log;
    for (qsizetype i = from; i < from + count; ++i)
        log += "left\t" + list[i].link + '\t' + encodeName(list[i].name) + '\n';
    list.remove(from, count);
    for (const Member &m : list)
        out += m.link + '\t' + encodeName(m.name) + '\n';
    QSaveFile f(path(fileName));
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit()) {
        std::fprintf(stderr, "fake_site: cannot write %s\n", qPrintable(path(fileName)));
        return;
    }
    QFile changes(path(name + QStringLiteral(".churn.log")));
    if (!changes.open(QIODevice::WriteOnly | QIODevice::Append) || changes.write(log) != log.size())
        std::fprintf(stderr, "fake_site: cannot write %s\n", qPrintable(changes.fileName()));
}

LiveChurnStep CommunityStore::applyLiveChurn(const QString &name, const LiveChurn &churn)
{
    LiveChurnStep done;
    if (!churn.active() || !hasMembersFile(name))
        return done;
    const qint64 request = m_liveRequests[name]++;
    if ((request + 1) % churn.every != 0)
        return done;
    const QString fileName = name + QStringLiteral(".members");
    const auto data = readFile(fileName);
    if (!data)
        return done;

    // The comment lines stay; the step line is written anew.
    QByteArray comments;
    int step = 0;
    for (qsizetype at = 0; at < data->size();) {
        qsizetype end = data->indexOf('\n', at);
        if (end < 0)
            end = data->size();
        if (data->at(at) == '#') {
            const QByteArray line = data->mid(at, end - at).trimmed();
            if (line.startsWith(kLiveStepPrefix))
                step = line.mid(kLiveStepPrefix.size()).toInt();
            else
                comments += line + '\n';
        }
        at = end + 1;
    }
    ++step;

    // The file just read is parsed once: its parsing is kept as long as it
    // holds the same bytes.
    const auto parsed = m_parsed.constFind(name);
    const QList<Member> before = parsed != m_parsed.cend() && parsed->bytes == *data ? parsed->members : members(name);
    std::seed_seq seeds{churn.seed, quint32(step)};
    std::mt19937 random(seeds);
    QByteArray log;
    // Each leave is drawn among the members still there: the draw's place is
    // found among them in a tree of counts (a large list is not shifted
    // for every leave), and the list is rebuilt once.
    const qsizetype n = before.size();
    std::vector<int> counts(size_t(n) + 1, 0); // Fenwick tree of the members still there
    for (qsizetype i = 1; i <= n; ++i)
        counts[size_t(i)] = int(i & -i);
    std::vector<bool> gone(size_t(n), false);
    qsizetype remaining = n;
    qsizetype highBit = 1;
    while (highBit * 2 <= n)
        highBit *= 2;
    for (int i = 0; i < churn.leaves && remaining > 0; ++i) {
        qsizetype k = std::uniform_int_distribution<qsizetype>(0, remaining - 1)(random);
        qsizetype at = 0; // the (k+1)-th member still there is at index `at`
        for (qsizetype bit = highBit; bit > 0; bit /= 2) {
            if (at + bit <= n && counts[size_t(at + bit)] <= k) {
                at += bit;
                k -= counts[size_t(at)];
            }
        }
        for (qsizetype j = at + 1; j <= n; j += j & -j)
            --counts[size_t(j)];
        gone[size_t(at)] = true;
        --remaining;
        log += "left\t" + before[at].link + '\t' + encodeName(before[at].name) + '\n';
        done.left.append(before[at].link);
    }
    QList<Member> list;
    list.reserve(remaining + churn.joins);
    for (int i = churn.joins - 1; i >= 0; --i) {
        const Member newcomer{"/id8" + QByteArray::number(step).rightJustified(6, '0')
                                  + QByteArray::number(i).rightJustified(3, '0'),
                              QStringLiteral("Пришедший Участник %1-%2").arg(step).arg(i + 1).toUtf8()};
        list.append(newcomer); // the latest on top
    }
    for (int i = 0; i < churn.joins; ++i) {
        const Member &newcomer = list[churn.joins - 1 - i];
        log += "joined\t" + newcomer.link + '\t' + encodeName(newcomer.name) + '\n';
        done.joined.append(newcomer);
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (!gone[size_t(i)])
            list.append(before[i]);
    }

    QByteArray out = comments + kLiveStepPrefix.toByteArray() + QByteArray::number(step) + '\n';
    out.reserve(out.size() + data->size() + 64 * churn.joins);
    for (const Member &m : list) {
        out += m.link;
        out += '\t';
        // Most names need no escapes: straight in, for the sake of large lists.
        const bool plain = std::none_of(m.name.cbegin(), m.name.cend(),
                                        [](char c) { return c == '\n' || c == '\r' || c == '\t' || c == '\\'; });
        out += plain ? m.name : encodeName(m.name);
        out += '\n';
    }
    // Written in place: the site itself is the file's only reader while it
    // runs, one request after another.
    QFile f(path(fileName));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(out) != out.size()) {
        std::fprintf(stderr, "fake_site: cannot write %s\n", qPrintable(path(fileName)));
        return LiveChurnStep();
    }
    f.close();
    m_parsed.insert(name, {out, list});
    QFile changes(path(name + QStringLiteral(".churn.log")));
    if (!changes.open(QIODevice::WriteOnly | QIODevice::Append) || changes.write(log) != log.size())
        std::fprintf(stderr, "fake_site: cannot write %s\n", qPrintable(changes.fileName()));
    done.applied = true;
    return done;
}
