#include "MemberPages.h"

#include "PageRenderer.h"

namespace kessamont::pages {

const char *lineEndsName(LineEnds ends)
{
    switch (ends) {
    case LineEnds::Lf:
        return "LF";
    case LineEnds::CrLf:
        return "CR LF";
    case LineEnds::Cr:
        return "CR";
    }
    return "?";
}

QByteArray withLineEnds(const QByteArray &text, LineEnds ends)
{
    switch (ends) {
    case LineEnds::Lf:
        return text;
    case LineEnds::CrLf:
        return QByteArray(text).replace("\n", "\r\n");
    case LineEnds::Cr:
        return QByteArray(text).replace('\n', '\r');
    }
    return text;
}

QList<Member> russianMembers(int n, std::mt19937 &random)
{
    static const char *const firstNames[] = {
        "Александр", "Мария", "Дмитрий", "Анна", "Сергей", "Елена", "Андрей", "Ольга",
        "Алексей", "Татьяна", "Иван", "Наталья", "Михаил", "Екатерина", "Николай", "Юлия",
        "Владимир", "Светлана", "Евгений", "Ирина", "Константин", "Ксения", "Пётр", "Дарья",
    };
    static const char *const lastNames[] = {
        "Иванов", "Смирнова", "Кузнецов", "Попова", "Васильев", "Петрова", "Соколов", "Михайлова",
        "Новиков", "Фёдорова", "Морозов", "Волкова", "Алексеев", "Лебедева", "Семёнов", "Егорова",
        "Павлов", "Козлова", "Степанов", "Николаева", "Орлов", "Андреева", "Макаров", "Захарова",
    };
    std::uniform_int_distribution<int> first(0, int(std::size(firstNames)) - 1);
    std::uniform_int_distribution<int> last(0, int(std::size(lastNames)) - 1);
    std::uniform_int_distribution<int> id(1, 899999999);
    QList<Member> members;
    members.reserve(n);
    for (int i = 0; i < n; ++i) {
        Member m;
        do {
            m.name = QByteArray(firstNames[first(random)]) + ' ' + lastNames[last(random)];
        } while (!members.isEmpty() && members.last().name == m.name);
        m.link = "/id" + QByteArray::number(id(random));
        members.append(m);
    }
    return members;
}

QList<QByteArray> memberListPages(const QList<Member> &members, LineEnds ends)
{
    QList<QByteArray> out;
    const qint64 perPage = PageRenderer::kMembersPerPage;
    const qint64 pages = (members.size() + perPage - 1) / perPage + 1;
    for (qint64 k = 0; k < pages; ++k)
        out.append(withLineEnds(PageRenderer::memberListPage("club1", members, k * perPage, true), ends));
    return out;
}

} // namespace kessamont::pages
