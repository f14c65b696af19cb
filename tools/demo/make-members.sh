#!/usr/bin/env bash
# make-members.sh COUNT
#
# Prints the member file of the demo community for the fake site: COUNT
# lines "<link><TAB><name>", the same every time (a fixed pseudo-random walk
# over Russian first names and surnames, with a few Latin names mixed in).
set -eu
count=${1:-340}

awk -v count="$count" 'BEGIN {
    nm = split("Александр Алексей Андрей Артём Борис Вадим Виктор Владимир Дмитрий Евгений Иван Игорь Илья Кирилл Максим Михаил Никита Олег Павел Роман Сергей Степан Фёдор Юрий", male, " ")
    nf = split("Алина Анастасия Анна Валерия Вера Виктория Дарья Екатерина Елена Ирина Ксения Любовь Мария Наталья Ольга Полина Светлана София Татьяна Юлия Яна Алёна Марина Ульяна", female, " ")
    ns = split("Иванов Смирнов Кузнецов Попов Васильев Петров Соколов Михайлов Новиков Фёдоров Морозов Волков Алексеев Лебедев Семёнов Егоров Павлов Козлов Степанов Николаев Орлов Андреев Макаров Никитин Захаров Зайцев Соловьёв Борисов Яковлев Григорьев", surname, " ")
    nl = split("Alex Smith|Maria Garcia|John Brown|Anna Müller|Kate Wilson|Ivan Petrov|Olga Nilsen|Tom Baker", latin, "|")
    seed = 20240611 # Park-Miller: every product stays exact in a double
    for (i = 1; i <= count; i++) {
        do {
            seed = (seed * 16807) % 2147483647
            r = int(seed / 64)
            if (r % 23 == 0) {
                name = latin[1 + r % nl]
            } else if (r % 2 == 0) {
                name = male[1 + int(r / 2) % nm] " " surname[1 + int(r / 7) % ns]
            } else {
                name = female[1 + int(r / 2) % nf] " " surname[1 + int(r / 7) % ns] "а"
            }
            link = (r % 5 == 0) ? sprintf("/club.fan%d", 1000 + i) : sprintf("/id%d", 100000 + r % 900000)
        } while ((name in seenName) || (link in seenLink)) # every name and link once
        seenName[name] = 1
        seenLink[link] = 1
        printf "%s\t%s\n", link, name
    }
}'
