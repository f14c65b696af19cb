#include "ApiRouter.h"

#include "CommunityStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kMaxCount = 1000;   // members of one getMembers call
constexpr int kMaxUserIds = 500;     // ids of one isMember call
constexpr qint64 kHashedIdBase = 1000000000;
const QByteArray kJson = "application/json; charset=utf-8";

quint64 fnv1a(QByteArrayView bytes)
{
    quint64 hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= quint8(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// A JSON string of UTF-8 bytes, slashes escaped as the API does.
void appendString(QByteArray &out, QByteArrayView text)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (quint8(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(quint8(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

QByteArray string(QByteArrayView text)
{
    QByteArray out;
    appendString(out, text);
    return out;
}

QByteArray decodeForm(QByteArray text)
{
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

// A parameter's text as the API reads it from a JSON value of execute's code.
QByteArray paramText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? "1" : "0";
    case QJsonValue::Double:
        return QByteArray::number(qint64(value.toDouble()));
    case QJsonValue::String:
        return value.toString().toUtf8();
    case QJsonValue::Array: {
        QList<QByteArray> items;
        for (const QJsonValue &item : value.toArray())
            items.append(paramText(item));
        return items.join(',');
    }
    default:
        return QByteArray();
    }
}

std::optional<qint64> number(const QByteArray &text)
{
    static const QRegularExpression digits(QStringLiteral("\\A-?[0-9]{1,18}\\z"));
    if (!digits.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

QByteArray messageFor(int code)
{
    switch (code) {
    case 1: return "Unknown error occurred";
    case 3: return "Unknown method passed";
    case 5: return "User authorization failed: invalid access_token (4).";
    case 6: return "Too many requests per second";
    case 8: return "Invalid request: v is required";
    case 9: return "Flood control";
    case 10: return "Internal server error";
    case 12: return "Unable to compile code";
    case 13: return "Runtime error occurred during code invocation: response size is too big";
    case 14: return "Captcha needed";
    case 15: return "Access denied: group hide members";
    case 17: return "Validation required: please open redirect_uri in browser";
    case 18: return "User was deleted or banned";
    case 28: return "Application authorization failed: method is unavailable with service token.";
    case 29: return "Rate limit reached";
    case 30: return "This profile is private";
    case 100: return "One of the parameters specified was missing or invalid";
    case 125: return "Invalid group id";
    case 203: return "Access to group denied: access to the group members is denied";
    default: return "Error " + QByteArray::number(code);
    }
}

} // namespace

ApiRouter::ApiRouter(QString dataDir, CommunityStore &store)
    : m_dir(std::move(dataDir))
    , m_store(store)
{
    m_clock.start();
}

bool ApiRouter::openLog(const QString &fileName)
{
    m_log.setFileName(fileName);
    return m_log.open(QIODevice::WriteOnly | QIODevice::Append);
}

void ApiRouter::log(const QByteArray &method, const QByteArray &v, const QByteArray &outcome)
{
    if (!m_log.isOpen())
        return;
    m_log.write(QByteArray::number(m_clock.elapsed()) + ' ' + method + " v=" + v + ' ' + outcome + '\n');
    m_log.flush();
}

qint64 ApiRouter::memberId(QByteArrayView link)
{
    if (link.startsWith("/id") && link.size() > 3 && link.size() <= 3 + 15 && link[3] != '0') {
        qint64 id = 0;
        bool digits = true;
        for (const char c : link.sliced(3)) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            id = id * 10 + (c - '0');
        }
        if (digits)
            return id;
    }
    return kHashedIdBase + qint64(fnv1a(link) % quint64(kHashedIdBase));
}

void ApiRouter::loadConf()
{
    QFile file(m_dir + QStringLiteral("/api.conf"));
    const QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (source == m_conf.source && !m_conf.source.isNull())
        return;
    // A new configuration: its counts and its rate window start afresh.
    m_conf = Conf{};
    m_conf.source = source.isNull() ? QByteArray("") : source;
    m_calls.clear();
    m_arrivals.clear();
    m_keyFirstUse.clear();
    for (const QByteArray &raw : CommunityStore::splitLines(source)) {
        const QByteArray line = raw.simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> w = line.split(' ');
        const QByteArray &cmd = w[0];
        bool known = true;
        if (cmd == "key" && w.size() >= 2 && w.size() <= 5) {
            Key key;
            int at = 2;
            if (at < w.size() && (w[at] == "user" || w[at] == "service" || w[at] == "community")) {
                key.kind = w[at] == "service"     ? Key::Kind::Service
                           : w[at] == "community" ? Key::Kind::Community
                                                  : Key::Kind::User;
                ++at;
            }
            if (at + 1 < w.size() && w[at] == "expires_ms") {
                key.expiresMs = std::max(0, w[at + 1].toInt());
                at += 2;
            }
            known = at == w.size();
            if (known)
                m_conf.keys.insert(w[1], key);
        }
        else if (cmd == "rate_limit" && w.size() == 2)
            m_conf.rateLimit = std::max(0, w[1].toInt());
        else if (cmd == "delay_ms" && w.size() == 2)
            m_conf.delayMs = std::max(0, w[1].toInt());
        else if (cmd == "execute_max_members" && w.size() == 2)
            m_conf.executeMaxMembers = w[1].toInt();
        else if (cmd == "execute_max_calls" && w.size() == 2)
            m_conf.executeMaxCalls = std::max(1, w[1].toInt());
        else if (cmd == "member_error" && w.size() == 3 && w[1].toLongLong() > 0 && w[2].toInt() > 0)
            m_conf.memberErrors.insert(w[1].toLongLong(), w[2].toInt());
        else if (cmd == "is_member_bare" && w.size() == 1)
            m_conf.isMemberBare = true;
        else if (cmd == "churn_per_call" && w.size() == 1)
            m_conf.churnPerCall = true;
        else if (cmd == "fault" && (w.size() == 3 || w.size() == 4)) {
            Fault fault;
            fault.method = w[1];
            const QByteArray &what = w[2];
            if (what.startsWith("error:")) {
                fault.kind = Fault::Kind::Error;
                fault.value = what.mid(6).toInt();
            } else if (what.startsWith("http:")) {
                fault.kind = Fault::Kind::Http;
                fault.value = what.mid(5).toInt();
            } else if (what == "not_json") {
                fault.kind = Fault::Kind::NotJson;
            } else if (what == "truncated") {
                fault.kind = Fault::Kind::Truncated;
            } else if (what == "wrong_shape") {
                fault.kind = Fault::Kind::WrongShape;
            } else if (what == "no_envelope") {
                fault.kind = Fault::Kind::NoEnvelope;
            } else {
                known = false;
            }
            const QByteArray when = w.size() == 4 ? w[3] : QByteArray("always");
            if (when == "once")
                fault.nth = 1;
            else if (when != "always")
                fault.nth = when.toInt();
            if ((fault.kind == Fault::Kind::Error || fault.kind == Fault::Kind::Http) && fault.value <= 0)
                known = false;
            if (when != "once" && when != "always" && fault.nth <= 0)
                known = false;
            if (known)
                m_conf.faults.append(fault);
        } else {
            known = false;
        }
        if (!known)
            std::fprintf(stderr, "fake_site: api.conf: ignored line: %s\n", line.constData());
    }
}

const ApiRouter::Fault *ApiRouter::faultFor(const QByteArray &method, int call, bool inner) const
{
    for (const Fault &fault : m_conf.faults) {
        if (fault.method != method)
            continue;
        if (fault.nth != 0 && fault.nth != call)
            continue;
        if (inner && fault.kind != Fault::Kind::Error && fault.kind != Fault::Kind::WrongShape)
            continue;
        return &fault;
    }
    return nullptr;
}

std::optional<ApiRouter::Community> ApiRouter::communityByName(const QString &name) const
{
    if (!CommunityStore::isValidName(name))
        return std::nullopt;
    const QString base = m_dir + QLatin1Char('/') + name;
    const bool hasMembers = QFileInfo(base + QStringLiteral(".members")).isFile();
    QFile apiFile(base + QStringLiteral(".api"));
    const bool hasApi = apiFile.open(QIODevice::ReadOnly);
    if (!hasMembers && !hasApi)
        return std::nullopt;

    Community c;
    c.name = name;
    c.title = QStringLiteral("Сообщество %1").arg(name).toUtf8();
    static const QRegularExpression numbered(QStringLiteral("\\A(?:club|public|event)([0-9]{1,15})\\z"));
    const auto match = numbered.match(name);
    c.id = match.hasMatch() ? match.captured(1).toLongLong()
                            : 100000000 + qint64(fnv1a(name.toUtf8()) % 100000000);
    bool hiddenGiven = false;
    if (hasApi) {
        for (const QByteArray &raw : CommunityStore::splitLines(apiFile.readAll())) {
            const QByteArray line = raw.trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const qsizetype blank = line.indexOf(' ');
            const QByteArray cmd = blank < 0 ? line : line.left(blank);
            const QByteArray arg = blank < 0 ? QByteArray() : line.mid(blank + 1).trimmed();
            if (cmd == "id" && number(arg) && *number(arg) > 0)
                c.id = *number(arg);
            else if (cmd == "name" && !arg.isEmpty())
                c.title = arg;
            else if (cmd == "closed" && (arg == "0" || arg == "1" || arg == "2"))
                c.isClosed = arg.toInt();
            else if (cmd == "hidden" && number(arg)) {
                c.hiddenCode = arg.toInt();
                hiddenGiven = true;
            } else if (cmd == "deactivated" && (arg == "deleted" || arg == "banned"))
                c.deactivated = arg;
            else if (cmd == "type" && (arg == "group" || arg == "page" || arg == "event"))
                c.type = arg;
            else if (cmd == "count_skew" && number(arg))
                c.countSkew = *number(arg);
            else
                std::fprintf(stderr, "fake_site: %s.api: ignored line: %s\n", qPrintable(name), line.constData());
        }
    }
    if (c.isClosed != 0 && !hiddenGiven)
        c.hiddenCode = 203;
    return c;
}

std::optional<ApiRouter::Community> ApiRouter::community(const QByteArray &groupId) const
{
    if (groupId.isEmpty())
        return std::nullopt;
    std::optional<qint64> wanted = number(groupId);
    static const QRegularExpression numbered(QStringLiteral("\\A(?:club|public|event)([0-9]{1,15})\\z"));
    const auto match = numbered.match(QString::fromUtf8(groupId).toLower());
    if (!wanted && match.hasMatch())
        wanted = match.captured(1).toLongLong();
    if (!wanted) {
        // A screen name: the community of that name, whatever the case of its letters.
        if (auto exact = communityByName(QString::fromUtf8(groupId)))
            return exact;
    }
    const QStringList files = QDir(m_dir).entryList({QStringLiteral("*.members"), QStringLiteral("*.api")}, QDir::Files);
    for (const QString &file : files) {
        const QString name = file.section(QLatin1Char('.'), 0, -2);
        if (!wanted && name.compare(QString::fromUtf8(groupId), Qt::CaseInsensitive) != 0)
            continue;
        const std::optional<Community> c = communityByName(name);
        if (c && (!wanted || c->id == *wanted))
            return c;
    }
    return std::nullopt;
}

const ApiRouter::Roster &ApiRouter::roster(const QString &name)
{
    static const Roster none;
    const QFileInfo info(m_dir + QLatin1Char('/') + name + QStringLiteral(".members"));
    if (!info.isFile()) {
        m_rosters.remove(name);
        return none;
    }
    Roster &r = m_rosters[name];
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    const QDateTime changed = info.fileTime(QFileDevice::FileMetadataChangeTime);
    if (r.fileSize == info.size() && r.modified == modified && r.changed == changed)
        return r;

    r = Roster{};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return none;
    r.fileSize = info.size();
    r.modified = modified;
    r.changed = changed;
    const QByteArray data = file.readAll();
    r.names.reserve(data.size() / 2);
    r.entries.reserve(size_t(data.count('\n')) + 1);
    const QByteArrayView all(data);
    qsizetype pos = 0;
    while (pos < all.size()) {
        qsizetype end = all.indexOf('\n', pos);
        if (end < 0)
            end = all.size();
        QByteArrayView line = all.sliced(pos, end - pos);
        pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype tab = line.indexOf('\t');
        const QByteArrayView link = tab < 0 ? line : line.first(tab);
        const QByteArrayView raw = tab < 0 ? QByteArrayView() : line.sliced(tab + 1);
        // Escapes are rare: the name's bytes as they stand, unless it has one.
        QByteArray decoded;
        QByteArrayView displayName = raw;
        if (raw.contains('\\')) {
            decoded = CommunityStore::decodeName(raw.toByteArray());
            displayName = decoded;
        }
        if (!displayName.isValidUtf8()) {
            decoded = QString::fromUtf8(displayName).toUtf8();
            displayName = decoded;
        }
        const qsizetype blank = displayName.indexOf(' ');
        r.entries.push_back({memberId(link), quint32(r.names.size()), quint32(displayName.size()),
                             quint32(blank < 0 ? displayName.size() : blank)});
        r.names += displayName;
    }
    // One entry per id, the first of the file.
    std::stable_sort(r.entries.begin(), r.entries.end(),
                     [](const Roster::Entry &a, const Roster::Entry &b) { return a.id < b.id; });
    r.entries.erase(std::unique(r.entries.begin(), r.entries.end(),
                                [](const Roster::Entry &a, const Roster::Entry &b) { return a.id == b.id; }),
                    r.entries.end());
    r.entries.shrink_to_fit();
    return r;
}

void ApiRouter::churnFor(const QByteArray &method, const Params &params)
{
    QByteArray groupId = value(params, "group_id");
    if (groupId.isEmpty())
        groupId = value(params, "group_ids").split(',').first().trimmed();
    // The members call that the request begins with, if any.
    QByteArray membersMethod = method;
    QByteArray offset = value(params, "offset");
    QByteArray count = value(params, "count");
    if (method == "execute") {
        const std::optional<QList<Call>> calls = parseExecuteCode(value(params, "code"));
        if (calls && !calls->isEmpty()) {
            const QJsonObject &first = calls->first().params;
            groupId = paramText(first.value(QLatin1String("group_id")));
            membersMethod = calls->first().method;
            offset = paramText(first.value(QLatin1String("offset")));
            count = paramText(first.value(QLatin1String("count")));
        }
    }
    const std::optional<Community> c = community(groupId);
    if (!c)
        return;
    // "churn N" as for the pages: once at the start of every reading of the
    // list, that is at a request for its first members (the look-up's one
    // member is no reading).
    const int churn = m_store.conf(c->name).churn;
    const bool startsReading = membersMethod == "groups.getMembers" && (offset.isEmpty() || offset.toLongLong() == 0)
                               && (count.isEmpty() || count.toLongLong() > 1);
    if (churn > 0 && startsReading)
        m_store.churn(c->name, churn); // the parsed list is read anew: the file has changed
    // The parsed list follows the step only when it is of the file the step changed.
    const QFileInfo info(m_dir + QLatin1Char('/') + c->name + QStringLiteral(".members"));
    const auto parsed = m_rosters.constFind(c->name);
    const bool current = parsed != m_rosters.cend() && parsed->fileSize == info.size()
                         && parsed->modified == info.fileTime(QFileDevice::FileModificationTime)
                         && parsed->changed == info.fileTime(QFileDevice::FileMetadataChangeTime);
    const LiveChurnStep step = m_store.applyLiveChurn(c->name, m_store.conf(c->name).liveChurn);
    if (!step.applied)
        return;
    if (current)
        followChurn(c->name, step);
    else
        m_rosters.remove(c->name); // parsed anew when it is next asked for
}

void ApiRouter::followChurn(const QString &name, const LiveChurnStep &step)
{
    Roster &r = m_rosters[name];
    std::vector<qint64> gone;
    for (const QByteArray &link : step.left)
        gone.push_back(memberId(link));
    std::sort(gone.begin(), gone.end());
    r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                   [&gone](const Roster::Entry &e) { return std::binary_search(gone.begin(), gone.end(), e.id); }),
                    r.entries.end());
    const size_t before = r.entries.size();
    for (const Member &m : step.joined) {
        const qsizetype blank = m.name.indexOf(' ');
        r.entries.push_back({memberId(m.link), quint32(r.names.size()), quint32(m.name.size()),
                             quint32(blank < 0 ? m.name.size() : blank)});
        r.names += m.name;
    }
    const auto byId = [](const Roster::Entry &a, const Roster::Entry &b) { return a.id < b.id; };
    std::stable_sort(r.entries.begin() + qsizetype(before), r.entries.end(), byId);
    std::inplace_merge(r.entries.begin(), r.entries.begin() + qsizetype(before), r.entries.end(), byId);
    r.entries.erase(std::unique(r.entries.begin(), r.entries.end(),
                                [](const Roster::Entry &a, const Roster::Entry &b) { return a.id == b.id; }),
                    r.entries.end());
    // The file as the churn wrote it is the version this list is of.
    const QFileInfo info(m_dir + QLatin1Char('/') + name + QStringLiteral(".members"));
    r.fileSize = info.size();
    r.modified = info.fileTime(QFileDevice::FileModificationTime);
    r.changed = info.fileTime(QFileDevice::FileMetadataChangeTime);
}

QByteArray ApiRouter::value(const Params &params, const QByteArray &key)
{
    for (const auto &[k, v] : params) {
        if (k == key)
            return v;
    }
    return QByteArray();
}

QByteArray ApiRouter::wrongShape(const QByteArray &method)
{
    if (method == "groups.getMembers")
        return R"({"count":"many","items":{}})";
    if (method == "groups.getById")
        return "[]"; // the shape of older versions
    if (method == "groups.isMember")
        return R"({"member":1})";
    return "{}";
}

Reply ApiRouter::errorAnswer(int code, const QByteArray &message, const QByteArray &method,
                             const Params &params) const
{
    QByteArray out = "{\"error\":{\"error_code\":" + QByteArray::number(code) + ",\"error_msg\":" + string(message)
                     + ",\"request_params\":[{\"key\":\"method\",\"value\":" + string(method)
                     + "},{\"key\":\"oauth\",\"value\":\"1\"}";
    for (const auto &[k, v] : params) {
        if (k != "access_token") // never sent back
            out += ",{\"key\":" + string(k) + ",\"value\":" + string(v) + '}';
    }
    out += ']';
    if (code == 14) {
        const QByteArray sid = QByteArray::number(QRandomGenerator::global()->bounded(100000000, 999999999));
        out += ",\"captcha_sid\":" + string(sid) + ",\"captcha_img\":"
               + string("https://api.vk.com/captcha.php?sid=" + sid);
    }
    if (code == 17)
        out += ",\"redirect_uri\":" + string("https://id.vk.com/validate?sid=1");
    out += "}}";
    Reply reply;
    reply.body = out;
    reply.contentType = kJson;
    return reply;
}

ApiRouter::Result ApiRouter::getById(const Params &params)
{
    QList<QByteArray> ids = value(params, "group_ids").split(',');
    ids.removeAll(QByteArray());
    if (ids.isEmpty() && !value(params, "group_id").isEmpty())
        ids.append(value(params, "group_id"));
    const bool withCount = value(params, "fields").split(',').contains("members_count");
    QByteArray groups;
    for (const QByteArray &id : ids) {
        const std::optional<Community> c = community(id.trimmed());
        if (!c)
            continue;
        if (!groups.isEmpty())
            groups += ',';
        groups += "{\"id\":" + QByteArray::number(c->id) + ",\"name\":" + string(c->title)
                  + ",\"screen_name\":" + string(c->name.toUtf8()) + ",\"is_closed\":"
                  + QByteArray::number(c->isClosed) + ",\"type\":" + string(c->type);
        if (!c->deactivated.isEmpty())
            groups += ",\"deactivated\":" + string(c->deactivated);
        else if (withCount)
            groups += ",\"members_count\":" + QByteArray::number(qint64(roster(c->name).entries.size()));
        groups += ",\"photo_50\":" + string("https://vk.com/images/community_50.png") + '}';
    }
    if (groups.isEmpty())
        return {QByteArray(), 100, messageFor(100) + ": group_ids is undefined"};
    return {"{\"groups\":[" + groups + "],\"profiles\":[]}", 0, QByteArray()};
}

ApiRouter::Result ApiRouter::getMembers(const Params &params)
{
    const QByteArray groupId = value(params, "group_id");
    if (groupId.isEmpty())
        return {QByteArray(), 100, messageFor(100) + ": group_id is undefined"};
    const std::optional<Community> c = community(groupId);
    if (!c)
        return {QByteArray(), 125, messageFor(125)};
    if (!c->deactivated.isEmpty())
        return {QByteArray(), 15, "Access denied: group is blocked"};
    if (c->hiddenCode != 0)
        return {QByteArray(), c->hiddenCode, messageFor(c->hiddenCode)};

    const QByteArray offsetText = value(params, "offset");
    const QByteArray countText = value(params, "count");
    const std::optional<qint64> offset = offsetText.isEmpty() ? 0 : number(offsetText);
    const std::optional<qint64> count = countText.isEmpty() ? kMaxCount : number(countText);
    if (!offset || *offset < 0)
        return {QByteArray(), 100, messageFor(100) + ": offset should be positive"};
    if (!count || *count < 0 || *count > kMaxCount)
        return {QByteArray(), 100, messageFor(100) + ": count should be less or equal to 1000"};
    const QByteArray sort = value(params, "sort");
    if (!sort.isEmpty() && sort != "id_asc" && sort != "id_desc")
        return {QByteArray(), 100, messageFor(100) + ": sort is invalid"};
    const bool descending = sort == "id_desc";
    // The fields of the user object that the method's page lists; first_name
    // and last_name come with any of them, and are none of them.
    static const QSet<QByteArray> documented{
        "sex", "bdate", "city", "country", "photo_50", "photo_100", "photo_200_orig", "photo_200",
        "photo_400_orig", "photo_max", "photo_max_orig", "online", "online_mobile", "lists", "domain",
        "has_mobile", "contacts", "connections", "site", "education", "universities", "schools", "can_post",
        "can_see_all_posts", "can_see_audio", "can_write_private_message", "status", "last_seen",
        "common_count", "relation", "relatives", "screen_name", "nickname", "verified"};
    bool withFields = false;
    for (const QByteArray &field : value(params, "fields").split(','))
        withFields = withFields || documented.contains(field.trimmed());

    const Roster &r = roster(c->name);
    const qint64 total = qint64(r.entries.size());
    const qint64 from = std::min(*offset, total);
    const qint64 to = std::min(total, from + *count);
    Result result;
    result.json.reserve((to - from) * (withFields ? 110 : 12) + 40);
    result.json = "{\"count\":" + QByteArray::number(std::max<qint64>(0, total + c->countSkew)) + ",\"items\":[";
    for (qint64 i = from; i < to; ++i) {
        const Roster::Entry &e = r.entries[size_t(descending ? total - 1 - i : i)];
        if (i > from)
            result.json += ',';
        if (!withFields) {
            result.json += QByteArray::number(e.id);
            continue;
        }
        const QByteArrayView name(r.names.constData() + e.start, e.length);
        const QByteArrayView first = name.first(e.firstLength);
        const QByteArrayView last = e.firstLength < e.length ? name.sliced(e.firstLength + 1) : QByteArrayView();
        result.json += "{\"id\":";
        result.json += QByteArray::number(e.id);
        result.json += ",\"first_name\":";
        appendString(result.json, first);
        result.json += ",\"last_name\":";
        appendString(result.json, last);
        result.json += ",\"can_access_closed\":true,\"is_closed\":false}";
    }
    result.json += "]}";
    result.members = to - from;
    return result;
}

ApiRouter::Result ApiRouter::isMember(const Params &params)
{
    const QByteArray groupId = value(params, "group_id");
    if (groupId.isEmpty())
        return {QByteArray(), 100, messageFor(100) + ": group_id is undefined"};
    const std::optional<Community> c = community(groupId);
    if (!c)
        return {QByteArray(), 125, messageFor(125)};
    if (!c->deactivated.isEmpty())
        return {QByteArray(), 15, "Access denied: group is blocked"};
    if (c->hiddenCode != 0)
        return {QByteArray(), c->hiddenCode, messageFor(c->hiddenCode)};

    const Roster &r = roster(c->name);
    auto member = [&r](qint64 id) {
        const auto it = std::lower_bound(r.entries.begin(), r.entries.end(), id,
                                         [](const Roster::Entry &e, qint64 wanted) { return e.id < wanted; });
        return it != r.entries.end() && it->id == id;
    };
    const QByteArray single = value(params, "user_id");
    QList<QByteArray> ids = value(params, "user_ids").split(',');
    ids.removeAll(QByteArray());
    // An id the API refuses to answer for fails the whole call.
    for (const QByteArray &text : ids.isEmpty() ? QList<QByteArray>{single} : ids) {
        const int code = m_conf.memberErrors.value(number(text.trimmed()).value_or(0));
        if (code != 0)
            return {QByteArray(), code, messageFor(code)};
    }
    if (ids.isEmpty() || (ids.size() == 1 && m_conf.isMemberBare)) {
        const std::optional<qint64> id = number(ids.isEmpty() ? single : ids.first().trimmed());
        if (!id || *id <= 0)
            return {QByteArray(), 100, messageFor(100) + ": user_id is undefined"};
        return {member(*id) ? "1" : "0", 0, QByteArray()};
    }
    if (ids.size() > kMaxUserIds)
        return {QByteArray(), 100, messageFor(100) + ": too many user_ids"};
    QByteArray out = "[";
    for (const QByteArray &text : ids) {
        const std::optional<qint64> id = number(text.trimmed());
        if (!id || *id <= 0)
            return {QByteArray(), 100, messageFor(100) + ": user_ids is invalid"};
        if (out.size() > 1)
            out += ',';
        out += "{\"member\":" + QByteArray(member(*id) ? "1" : "0") + ",\"user_id\":" + QByteArray::number(*id) + '}';
    }
    return {out + ']', 0, QByteArray()};
}

ApiRouter::Result ApiRouter::runMethod(const QByteArray &method, const Params &params)
{
    if (method == "groups.getById")
        return getById(params);
    if (method == "groups.getMembers")
        return getMembers(params);
    if (method == "groups.isMember")
        return isMember(params);
    if (method == "users.get")
        return usersGet(params);
    if (method == "groups.getTokenPermissions")
        return tokenPermissions();
    return {QByteArray(), 3, messageFor(3)};
}

ApiRouter::Result ApiRouter::usersGet(const Params &params) const
{
    if (!value(params, "user_ids").isEmpty() || !value(params, "user_id").isEmpty())
        return {QByteArray(), 100, "One of the parameters specified was missing or invalid: user_ids not supported here"};
    // Without ids: the key's own user, and nobody for a key of no user.
    if (m_key.kind != Key::Kind::User)
        return {"[]", 0, {}};
    return {R"([{"id":100500,"first_name":"Владелец","last_name":"Ключа","can_access_closed":true,"is_closed":false}])",
            0, {}};
}

ApiRouter::Result ApiRouter::tokenPermissions() const
{
    switch (m_key.kind) {
    case Key::Kind::Community:
        return {R"({"mask":262144,"permissions":[{"setting":262144,"name":"manage"}]})", 0, {}};
    case Key::Kind::Service:
        return {QByteArray(), 28, messageFor(28)};
    case Key::Kind::User:
        break;
    }
    return {QByteArray(), 15, "Access denied: this method is available only with group auth"};
}

ApiRouter::Result ApiRouter::callInside(const QByteArray &method, const Params &params)
{
    const Fault *fault = faultFor(method, ++m_calls[method], true);
    if (fault && fault->kind == Fault::Kind::Error)
        return {QByteArray(), fault->value, messageFor(fault->value)};
    Result result = runMethod(method, params);
    if (fault && fault->kind == Fault::Kind::WrongShape && result.errorCode == 0)
        result.json = wrongShape(method);
    return result;
}

std::optional<QList<ApiRouter::Call>> ApiRouter::parseExecuteCode(const QByteArray &code)
{
    static const QByteArray open = "return [";
    static const QByteArray close = "];";
    const QByteArray text = code.trimmed();
    if (!text.startsWith(open) || !text.endsWith(close))
        return std::nullopt;
    QList<Call> calls;
    qsizetype i = open.size();
    const qsizetype end = text.size() - close.size();
    if (i == end)
        return calls;
    for (;;) {
        if (!text.mid(i).startsWith("API."))
            return std::nullopt;
        i += 4;
        const qsizetype nameStart = i;
        while (i < end && (std::isalnum(quint8(text[i])) || text[i] == '.' || text[i] == '_'))
            ++i;
        Call call;
        call.method = text.mid(nameStart, i - nameStart);
        if (call.method.isEmpty() || i + 1 >= end || text[i] != '(' || text[i + 1] != '{')
            return std::nullopt;
        ++i;
        // The object's end: its braces balanced, strings skipped.
        const qsizetype objectStart = i;
        int depth = 0;
        bool inString = false;
        for (; i < end; ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"')
                inString = true;
            else if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                break;
        }
        if (i >= end)
            return std::nullopt;
        QJsonParseError error;
        const QJsonDocument object = QJsonDocument::fromJson(text.mid(objectStart, i - objectStart + 1), &error);
        if (error.error != QJsonParseError::NoError || !object.isObject())
            return std::nullopt;
        call.params = object.object();
        calls.append(call);
        ++i;
        if (i >= end || text[i] != ')')
            return std::nullopt;
        ++i;
        if (i == end)
            return calls;
        if (text[i] != ',')
            return std::nullopt;
        ++i;
    }
}

Reply ApiRouter::execute(const Params &params, QByteArray &outcome)
{
    const std::optional<QList<Call>> calls = parseExecuteCode(value(params, "code"));
    if (!calls) {
        outcome = "error 12";
        return errorAnswer(12, messageFor(12), "execute", params);
    }
    if (calls->size() > m_conf.executeMaxCalls) {
        outcome = "error 13";
        return errorAnswer(13, "Runtime error occurred during code invocation: Too many API calls", "execute", params);
    }
    QByteArray responses;
    QByteArray errors;
    qint64 members = 0;
    int failed = 0;
    for (qsizetype i = 0; i < calls->size(); ++i) {
        const Call &call = calls->at(i);
        Params callParams;
        for (auto it = call.params.begin(); it != call.params.end(); ++it)
            callParams.append({it.key().toUtf8(), paramText(it.value())});
        // The first call's churn was the request's own.
        if (m_conf.churnPerCall && i > 0)
            churnFor(call.method, callParams);
        const Result result = callInside(call.method, callParams);
        if (!responses.isEmpty())
            responses += ',';
        if (result.errorCode != 0) {
            ++failed;
            responses += "false";
            if (!errors.isEmpty())
                errors += ',';
            errors += "{\"method\":" + string(call.method) + ",\"error_code\":" + QByteArray::number(result.errorCode)
                      + ",\"error_msg\":" + string(result.errorMessage) + '}';
        } else {
            responses += result.json;
            members += result.members;
        }
    }
    if (m_conf.executeMaxMembers >= 0 && members > m_conf.executeMaxMembers) {
        outcome = "error 13";
        return errorAnswer(13, messageFor(13), "execute", params);
    }
    outcome = "ok calls=" + QByteArray::number(calls->size()) + " failed=" + QByteArray::number(failed);
    Reply reply;
    reply.contentType = kJson;
    reply.body = "{\"response\":[" + responses + ']';
    if (!errors.isEmpty())
        reply.body += ",\"execute_errors\":[" + errors + ']';
    reply.body += '}';
    return reply;
}

Reply ApiRouter::route(const QByteArray &httpMethod, const QByteArray &target, const QByteArray &body)
{
    loadConf();
    const qint64 now = m_clock.elapsed();

    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    Params params;
    for (const QByteArray &source : {q < 0 ? QByteArray() : target.mid(q + 1), body}) {
        for (const QByteArray &pair : source.split('&')) {
            if (pair.isEmpty())
                continue;
            const qsizetype eq = pair.indexOf('=');
            params.append({decodeForm(eq < 0 ? pair : pair.left(eq)), decodeForm(eq < 0 ? QByteArray() : pair.mid(eq + 1))});
        }
    }
    if (!path.startsWith("/method/") || (httpMethod != "POST" && httpMethod != "GET")) {
        Reply notFound;
        notFound.status = 404;
        notFound.body = "404 Not Found";
        log(path, value(params, "v"), "http 404");
        return notFound;
    }
    const QByteArray method = path.mid(8);
    const QByteArray v = value(params, "v");
    QByteArray outcome;
    auto finish = [&](Reply reply) {
        reply.delayMs = m_conf.delayMs;
        log(method, v, outcome);
        return reply;
    };
    auto error = [&](int code, const QByteArray &message) {
        outcome = "error " + QByteArray::number(code);
        return finish(errorAnswer(code, message, method, params));
    };

    // Any second holds no more requests than the limit; past it, error 6.
    while (!m_arrivals.empty() && m_arrivals.front() <= now - 1000)
        m_arrivals.pop_front();
    const bool tooMany = m_conf.rateLimit > 0 && qsizetype(m_arrivals.size()) >= m_conf.rateLimit;
    m_arrivals.push_back(now);
    if (tooMany)
        return error(6, messageFor(6));

    const QByteArray token = value(params, "access_token");
    if (token.isEmpty())
        return error(5, "User authorization failed: no access_token passed.");
    if (!m_conf.keys.contains(token))
        return error(5, messageFor(5));
    m_key = m_conf.keys.value(token);
    if (m_key.expiresMs >= 0) {
        auto first = m_keyFirstUse.constFind(token);
        if (first == m_keyFirstUse.cend())
            first = m_keyFirstUse.insert(token, now);
        if (now - *first >= m_key.expiresMs)
            return error(5, "User authorization failed: access_token has expired.");
    }
    if (v.isEmpty())
        return error(8, messageFor(8));
    // Members come and go between the requests that the site answers.
    churnFor(method, params);

    // A fault for any request comes first, then one for the method.
    const Fault *fault = faultFor("*", ++m_calls["*"], false);
    const Fault *own = faultFor(method, ++m_calls[method], false);
    if (!fault)
        fault = own;
    if (fault) {
        switch (fault->kind) {
        case Fault::Kind::Error:
            return error(fault->value, messageFor(fault->value));
        case Fault::Kind::Http: {
            outcome = "http " + QByteArray::number(fault->value);
            Reply reply;
            reply.status = fault->value;
            reply.body = "<html><body><h1>" + QByteArray::number(fault->value) + ' '
                         + SiteRouter::reasonPhrase(fault->value) + "</h1></body></html>";
            return finish(reply);
        }
        case Fault::Kind::NotJson: {
            outcome = "not_json";
            Reply reply;
            reply.body = "<html><head><title>Ошибка</title></head><body>Сервис временно недоступен</body></html>";
            return finish(reply);
        }
        case Fault::Kind::NoEnvelope: {
            outcome = "no_envelope";
            Reply reply;
            reply.contentType = kJson;
            reply.body = R"({"count":0,"items":[]})";
            return finish(reply);
        }
        case Fault::Kind::Truncated:
        case Fault::Kind::WrongShape:
            break; // applied to the answer below
        }
    }

    Reply reply;
    if (method == "execute") {
        if (m_key.kind == Key::Kind::Service)
            return error(28, messageFor(28));
        reply = execute(params, outcome);
    } else {
        const Result result = runMethod(method, params);
        if (result.errorCode != 0)
            return error(result.errorCode, result.errorMessage);
        outcome = "ok";
        reply.contentType = kJson;
        reply.body = "{\"response\":" + result.json + '}';
    }
    if (fault && fault->kind == Fault::Kind::WrongShape && reply.body.startsWith("{\"response\":")) {
        outcome = "wrong_shape";
        reply.body = "{\"response\":" + wrongShape(method) + '}';
    }
    if (fault && fault->kind == Fault::Kind::Truncated) {
        outcome = "truncated";
        reply.shortLength = true;
    }
    return finish(reply);
}
