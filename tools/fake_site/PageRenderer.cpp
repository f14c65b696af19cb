#include "PageRenderer.h"

#include <algorithm>

namespace PageRenderer {

namespace {

QByteArray pageHead(const QByteArray &title)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title
           + "</title></head><body>\n";
}

constexpr const char *kPageTail = "</body></html>\n";

QByteArray memberBlock(const Member &m)
{
    if (m.link == kNoAnchor)
        return "<div class=\"inline_item\"><div class=\"ii_img\"></div><div class=\"ii_body\"><span "
               "class=\"ii_owner\">" + m.name + "</span><div class=\"ii_sub\">онлайн</div></div></div>\n";
    return "<a href=\"" + m.link
           + "\" class=\"inline_item\"><div class=\"ii_img\"><img src=\"/img/a.png\" alt=\"\"></div>"
             "<div class=\"ii_body\"><span class=\"ii_owner\">"
           + m.name + "</span><div class=\"ii_sub\">онлайн</div></div></a>\n";
}

// Links to the neighbouring pages. Holds no closing span tag and no text
// that looks like a member anchor.
QByteArray pagination(const QString &community, qint64 offset, bool hasNext)
{
    const QByteArray base = "/" + community.toUtf8() + "?act=members&amp;offset=";
    QByteArray out = "<div class=\"pagination\">";
    if (offset > 0)
        out += "<a class=\"pg\" href=\"" + base + QByteArray::number(std::max<qint64>(0, offset - kMembersPerPage))
               + "\">&laquo; назад</a> ";
    out += "<b class=\"pg_cur\">" + QByteArray::number(offset / kMembersPerPage + 1) + "</b>";
    if (hasNext)
        out += " <a class=\"pg\" href=\"" + base + QByteArray::number(offset + kMembersPerPage)
               + "\">далее &raquo;</a>";
    return out + "</div>\n";
}

} // namespace

QByteArray memberListPage(const QString &community, const QList<Member> &members,
                          qint64 offset, bool withEndText)
{
    const qint64 count = members.size();
    const qint64 first = offset;
    const qint64 last = std::min<qint64>(first + kMembersPerPage, count);

    QByteArray out = pageHead("Участники");
    out += "<div class=\"basis\"><h4 class=\"slim_header\">Участники сообщества</h4>\n";
    out += "<div class=\"upanel\">\n";
    for (qint64 i = first; i < last; ++i)
        out += memberBlock(members[i]);
    if (first >= count && withEndText)
        out += "<div class=\"empty\">Ни одного участника не найдено.</div>\n";
    // The list closes with an item of the same layout that is nobody's (the
    // mobile site's invitation row): the name cuts end on it after the last member.
    if (first < last)
        out += "<div class=\"ii_body\"><b class=\"ii_invite\">Пригласить друзей</b></div>\n";
    out += "</div>\n";
    if (first < count)
        out += pagination(community, offset, last < count);
    out += "</div>";
    out += kPageTail;
    return out;
}

QByteArray loginPage()
{
    return pageHead("Вход | ВКонтакте")
           + "<div class=\"login\"><h3 class=\"login_header\">Вход</h3>\n"
             "<form method=\"post\" action=\"/login\">\n"
             "<input type=\"text\" name=\"email\" placeholder=\"Телефон или email\">\n"
             "<input type=\"password\" name=\"pass\" placeholder=\"Пароль\">\n"
             "<input type=\"submit\" value=\"Войти\">\n"
             "</form></div>\n"
           + kPageTail;
}

QByteArray communityPage(const QString &community)
{
    const QByteArray name = community.toUtf8();
    return pageHead(name) + "<div class=\"basis\"><h2 class=\"group_name\">" + name
           + "</h2>\n<div class=\"group_info\">Сообщество " + name + "</div>\n"
             "<a class=\"members_link\" href=\"/" + name
           + "?act=members\">Участники</a>\n</div>\n" + kPageTail;
}

QByteArray personPage(const QString &person)
{
    const QByteArray name = person.toUtf8();
    return pageHead(name) + "<div class=\"basis\"><h2 class=\"owner_name\">" + name
           + "</h2>\n<div class=\"profile_msg\">Чтобы отправить сообщение, войдите на сайт.</div>\n"
             "</div>\n" + kPageTail;
}

QByteArray homePage()
{
    return pageHead("ВКонтакте") + "<div class=\"basis\">Добро пожаловать.</div>\n" + kPageTail;
}

QByteArray errorPage(int status, const QByteArray &reason)
{
    const QByteArray text = QByteArray::number(status) + " " + reason;
    return pageHead(text) + "<h1>" + text + "</h1>\n" + kPageTail;
}

QByteArray notFoundBody()
{
    return "404 Not Found";
}

} // namespace PageRenderer
