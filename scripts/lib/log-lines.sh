# shellcheck shell=bash disable=SC2034
# The log lines the scripts look for, each written here once, in UTF-8 (the
# log stores them in code page 1251). Sourced. The C++ tests have theirs in
# tests/support/log_lines.h, the benchmarks in bench/log_lines.py.

log_start="Запуск программы"
log_opened="COM порт открыт. Ожидаем данных."
log_sending="Посылка смс"
log_sms_sent="СМС отослана"
log_no_log_file="Не удалось создать или открыть файл лога." # console only

# The lines of a send that went, one a line.
log_sent_lines=$(printf '%s\n' "$log_start" "$log_opened" "$log_sending" "$log_sms_sent")

# log_texts FOLDER: the lines of the folder's day files in UTF-8, without
# their "hh:mm:ss " times.
log_texts() {
  iconv -f CP1251 -t UTF-8 "$1"/*.txt | sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} //'
}
