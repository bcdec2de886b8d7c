"""The log lines the benchmarks look for, each written here once, in UTF-8
(the log stores them in code page 1251, the console shows them in UTF-8).
The C++ tests have theirs in tests/support/log_lines.h, the scripts in
scripts/lib/log-lines.sh."""

START = "Запуск программы"
OPENED = "COM порт открыт. Ожидаем данных."
SENDING = "Посылка смс"
SENT = "СМС отослана"
NO_REPLY = "Ответ на команду от порта не получен, либо произошла ошибка посылки команды"
PORTS_HINT = "Какие порты есть и какой из них готов к отправке, покажет: rivazivov ports"
HUNG_UP = "Ошибка чтения из COM порта=Input/output error"
DELIVERED = "СМС доставлена получателю"  # then what the report says


def timed_out(seconds):
    return "Телефон не ответил за %d с" % seconds


def phone_said(reply):
    return "Ответ телефона: " + reply


UNKNOWN_CMS_ERROR = phone_said("+CMS ERROR: 500 (неизвестная ошибка)")  # the phone simulator's default


def part_sent(part, parts):
    return "Часть %d из %d отослана" % (part, parts)


def partly_sent(sent, parts):
    return "Сообщение отослано не полностью: отослано частей %d из %d" % (sent, parts)


def ansi(line):
    """A line as the log file stores it."""
    return line.encode("cp1251")
