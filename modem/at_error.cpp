#include "modem/at_error.h"

#include <array>
#include <cctype>
#include <cstdlib>

#include "modem/at_lines.h"
#include "platform/ansi.h"

namespace {

using Family = AtError::Family;
constexpr Family Cms = Family::Cms;
constexpr Family Cme = Family::Cme;
using Sim = SimTrouble;

struct Row {
    Family family;
    int code;
    std::string_view verbose; // TS 27.007's text for +CMEE=2; empty where the standard gives none
    std::string_view meaning; // UTF-8
    bool temporary;
    SimTrouble sim;
};

// +CMS ERROR: 1..127 are RP causes (TS 24.011 E.2), 128..255 TP-FCS values
// (TS 23.040 9.2.3.22), 300 and up the phone's own (TS 27.005 3.2.5). The
// results that say "not now" are the standard's transient states: RP cause
// 38 is "likely to last a relatively long period", which a retry some
// minutes later may still outlast. Everything else is a refusal that a
// retry of the same call meets again. TS 27.005 gives no verbose texts.
// clang-format off
constexpr Row kErrors[] = {
    {Cms, 1, "", "номер получателя не существует", false, Sim::None},
    {Cms, 8, "", "отправка запрещена оператором", false, Sim::None},
    {Cms, 10, "", "исходящие вызовы запрещены", false, Sim::None},
    {Cms, 21, "", "сеть отклонила сообщение", false, Sim::None},
    {Cms, 27, "", "получатель недоступен", false, Sim::None},
    {Cms, 28, "", "получатель неизвестен сети", false, Sim::None},
    {Cms, 29, "", "сеть отклонила услугу", false, Sim::None},
    {Cms, 30, "", "абонент неизвестен", false, Sim::None},
    {Cms, 38, "", "сеть не работает", true, Sim::None}, // TS 24.011 E.2: network out of order
    {Cms, 41, "", "временный сбой сети", true, Sim::None}, // TS 24.011 E.2: temporary failure
    {Cms, 42, "", "сеть перегружена", true, Sim::None}, // TS 24.011 E.2: congestion
    {Cms, 47, "", "нет ресурсов сети", true, Sim::None}, // TS 24.011 E.2: resources unavailable
    {Cms, 50, "", "услуга не подключена", false, Sim::None},
    {Cms, 69, "", "услуга не поддерживается сетью", false, Sim::None},
    {Cms, 81, "", "неверная ссылка сообщения", false, Sim::None},
    {Cms, 95, "", "неверное сообщение", false, Sim::None},
    {Cms, 96, "", "нет обязательного поля", false, Sim::None},
    {Cms, 97, "", "неизвестный тип сообщения", false, Sim::None},
    {Cms, 98, "", "сообщение не соответствует состоянию протокола", false, Sim::None},
    {Cms, 99, "", "неизвестный элемент сообщения", false, Sim::None},
    {Cms, 111, "", "ошибка протокола", false, Sim::None},
    {Cms, 127, "", "ошибка взаимодействия сетей", false, Sim::None},
    {Cms, 128, "", "телематическое взаимодействие не поддерживается", false, Sim::None},
    {Cms, 129, "", "сообщения типа 0 не поддерживаются", false, Sim::None},
    {Cms, 130, "", "нельзя заменить сообщение", false, Sim::None},
    {Cms, 143, "", "ошибка идентификатора протокола", false, Sim::None},
    {Cms, 144, "", "кодировка не поддерживается", false, Sim::None},
    {Cms, 145, "", "класс сообщения не поддерживается", false, Sim::None},
    {Cms, 159, "", "ошибка схемы кодирования", false, Sim::None},
    {Cms, 160, "", "команду нельзя выполнить", false, Sim::None},
    {Cms, 161, "", "команда не поддерживается", false, Sim::None},
    {Cms, 175, "", "ошибка команды", false, Sim::None},
    {Cms, 176, "", "PDU не поддерживается", false, Sim::None},
    {Cms, 192, "", "сервисный центр занят", true, Sim::None}, // TS 23.040 9.2.3.22: SC busy
    {Cms, 193, "", "нет подписки на сервисный центр", false, Sim::None},
    {Cms, 194, "", "сбой сервисного центра", false, Sim::None},
    {Cms, 195, "", "неверный адрес получателя", false, Sim::None},
    {Cms, 196, "", "получатель заблокирован", false, Sim::None},
    {Cms, 197, "", "повторное сообщение отклонено", false, Sim::None},
    {Cms, 198, "", "формат срока хранения не поддерживается", false, Sim::None},
    {Cms, 199, "", "срок хранения не поддерживается", false, Sim::None},
    {Cms, 208, "", "память SIM-карты для SMS заполнена", false, Sim::None},
    {Cms, 209, "", "SIM-карта не хранит SMS", false, Sim::None},
    {Cms, 210, "", "ошибка в телефоне", false, Sim::None},
    {Cms, 211, "", "память заполнена", false, Sim::None},
    {Cms, 212, "", "SIM-карта занята", true, Sim::None}, // TS 23.040 9.2.3.22: SIM Application Toolkit busy
    {Cms, 213, "", "ошибка загрузки данных на SIM-карту", false, Sim::None},
    {Cms, 255, "", "неизвестная ошибка", false, Sim::None},
    {Cms, 300, "", "сбой телефона", false, Sim::None},
    {Cms, 301, "", "служба SMS телефона занята", true, Sim::None}, // TS 27.005 3.2.5: SMS service of ME reserved
    {Cms, 302, "", "операция не разрешена", false, Sim::None},
    {Cms, 303, "", "операция не поддерживается", false, Sim::None},
    {Cms, 304, "", "неверный параметр режима PDU", false, Sim::None},
    {Cms, 305, "", "неверный параметр текстового режима", false, Sim::None},
    {Cms, 310, "", "SIM-карта не вставлена", false, Sim::Absent},
    {Cms, 311, "", "требуется PIN-код SIM-карты", false, Sim::WantsPin},
    {Cms, 312, "", "требуется PIN-код телефона для SIM-карты", false, Sim::None},
    {Cms, 313, "", "сбой SIM-карты", false, Sim::NotReady},
    {Cms, 314, "", "SIM-карта занята", true, Sim::NotReady}, // TS 27.005 3.2.5: SIM busy
    {Cms, 315, "", "неверная SIM-карта", false, Sim::NotReady},
    {Cms, 316, "", "требуется PUK-код SIM-карты", false, Sim::WantsPuk},
    {Cms, 317, "", "требуется PIN2-код SIM-карты", false, Sim::None},
    {Cms, 318, "", "требуется PUK2-код SIM-карты", false, Sim::None},
    {Cms, 320, "", "сбой памяти", false, Sim::None},
    {Cms, 321, "", "неверный номер ячейки памяти", false, Sim::None},
    {Cms, 322, "", "память заполнена", false, Sim::None},
    {Cms, 330, "", "адрес сервисного центра неизвестен", false, Sim::None},
    {Cms, 331, "", "нет сети", true, Sim::None}, // TS 27.005 3.2.5: no network service
    {Cms, 332, "", "сеть не ответила вовремя", true, Sim::None}, // TS 27.005 3.2.5: network timeout
    {Cms, 340, "", "подтверждение +CNMA не ожидалось", false, Sim::None},
    {Cms, 500, "", "неизвестная ошибка", false, Sim::None},
    {Cme, 0, "", "сбой телефона", false, Sim::None},
    {Cme, 1, "", "нет связи с телефоном", false, Sim::None},
    {Cme, 2, "phone-adaptor link reserved", "канал связи с телефоном занят", true, Sim::None},
    {Cme, 3, "", "операция не разрешена", false, Sim::None},
    {Cme, 4, "", "операция не поддерживается", false, Sim::None},
    {Cme, 5, "", "требуется PIN-код телефона для SIM-карты", false, Sim::None},
    {Cme, 6, "", "требуется PIN-код телефона для первой SIM-карты", false, Sim::None},
    {Cme, 7, "", "требуется PUK-код телефона для первой SIM-карты", false, Sim::None},
    {Cme, 10, "SIM not inserted", "SIM-карта не вставлена", false, Sim::Absent},
    {Cme, 11, "SIM PIN required", "требуется PIN-код SIM-карты", false, Sim::WantsPin},
    {Cme, 12, "SIM PUK required", "требуется PUK-код SIM-карты", false, Sim::WantsPuk},
    {Cme, 13, "SIM failure", "сбой SIM-карты", false, Sim::NotReady},
    {Cme, 14, "SIM busy", "SIM-карта занята", true, Sim::NotReady},
    {Cme, 15, "SIM wrong", "неверная SIM-карта", false, Sim::NotReady},
    {Cme, 16, "", "неверный пароль", false, Sim::None},
    {Cme, 17, "", "требуется PIN2-код SIM-карты", false, Sim::None},
    {Cme, 18, "", "требуется PUK2-код SIM-карты", false, Sim::None},
    {Cme, 20, "", "память заполнена", false, Sim::None},
    {Cme, 21, "", "неверный номер ячейки памяти", false, Sim::None},
    {Cme, 22, "", "не найдено", false, Sim::None},
    {Cme, 23, "", "сбой памяти", false, Sim::None},
    {Cme, 24, "", "слишком длинный текст", false, Sim::None},
    {Cme, 25, "", "недопустимые символы в тексте", false, Sim::None},
    {Cme, 26, "", "слишком длинный номер", false, Sim::None},
    {Cme, 27, "", "недопустимые символы в номере", false, Sim::None},
    {Cme, 30, "no network service", "нет сети", true, Sim::None},
    {Cme, 31, "network timeout", "сеть не ответила вовремя", true, Sim::None},
    {Cme, 32, "network not allowed - emergency calls only", "сеть разрешает только экстренные вызовы", true, Sim::None},
    {Cme, 100, "", "неизвестная ошибка", false, Sim::None},
    {Cme, 103, "", "телефон не допущен в сеть", false, Sim::None},
    {Cme, 106, "", "аппарат не допущен в сеть", false, Sim::None},
    {Cme, 107, "", "услуги GPRS не разрешены", false, Sim::None},
    {Cme, 111, "", "сеть оператора не разрешена", false, Sim::None},
    {Cme, 112, "", "зона не разрешена", false, Sim::None},
    {Cme, 113, "", "роуминг в этой зоне не разрешён", false, Sim::None},
    {Cme, 114, "", "услуги GPRS в этой сети не разрешены", false, Sim::None},
    {Cme, 115, "", "в зоне нет подходящих сот", false, Sim::None},
    {Cme, 148, "", "неизвестная ошибка GPRS", false, Sim::None},
    {Cme, 257, "", "сеть отклонила запрос", false, Sim::None},
    {Cme, 258, "retry operation", "повторите операцию", true, Sim::None},
    {Cme, 259, "", "неверный номер переадресации", false, Sim::None},
    {Cme, 260, "", "переадресация на собственный номер", false, Sim::None},
    {Cme, 261, "", "абонент неизвестен", false, Sim::None},
    {Cme, 262, "", "услуга недоступна", false, Sim::None},
};
// clang-format on

constexpr std::array<std::pair<std::string_view, Family>, 3> kPrefixes = {
    {{"+CMS ERROR:", Family::Cms}, {"+CME ERROR:", Family::Cme}, {"+EXT ERROR:", Family::Ext}}};

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::optional<AtError> ParseAtError(std::string_view line)
{
    line = TrimmedAtLine(line);
    if (ClassifyAtLine(line) != AtLineKind::ErrorResult)
        return std::nullopt;
    AtError error;
    error.text = std::string(line);
    for (const auto& [prefix, family] : kPrefixes) {
        if (line.substr(0, prefix.size()) != prefix)
            continue;
        error.family = family;
        const std::string_view rest = TrimmedAtLine(line.substr(prefix.size()));
        error.text = std::string(rest);
        if (!rest.empty() && rest.size() <= 4 && rest.find_first_not_of("0123456789") == std::string_view::npos) {
            error.code = std::atoi(error.text.c_str());
            error.text.clear();
        }
    }
    return error;
}

AtErrorMeaning MeaningOf(const AtError& error)
{
    for (const Row& row : kErrors) {
        if (row.family != error.family)
            continue;
        if (error.code >= 0 ? row.code == error.code
                            : !row.verbose.empty() && EqualsIgnoringCase(row.verbose, error.text))
            return {row.meaning, row.temporary, row.sim};
    }
    return {};
}

CString MeaningText(const AtError& error)
{
    // A verbose text says what it means itself: the log shows it as sent.
    if (error.code < 0)
        return {};
    const std::string_view meaning = MeaningOf(error).meaning;
    return meaning.empty() ? CString() : Ansi(meaning);
}
