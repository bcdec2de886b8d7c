#include "modem/error_meanings.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/ansi.h"

namespace {

struct CodeMeaning {
    int code;
    std::string_view meaning; // UTF-8
};

// +CMS ERROR: 1..127 are RP causes (TS 24.011 E.2), 128..255 TP-FCS values
// (TS 23.040 9.2.3.22), 300 and up the phone's own (TS 27.005 3.2.5).
// clang-format off
constexpr CodeMeaning kCmsErrors[] = {
    {1, "номер получателя не существует"},
    {8, "отправка запрещена оператором"},
    {10, "исходящие вызовы запрещены"},
    {21, "сеть отклонила сообщение"},
    {27, "получатель недоступен"},
    {28, "получатель неизвестен сети"},
    {29, "сеть отклонила услугу"},
    {30, "абонент неизвестен"},
    {38, "сеть не работает"},
    {41, "временный сбой сети"},
    {42, "сеть перегружена"},
    {47, "нет ресурсов сети"},
    {50, "услуга не подключена"},
    {69, "услуга не поддерживается сетью"},
    {81, "неверная ссылка сообщения"},
    {95, "неверное сообщение"},
    {96, "нет обязательного поля"},
    {97, "неизвестный тип сообщения"},
    {98, "сообщение не соответствует состоянию протокола"},
    {99, "неизвестный элемент сообщения"},
    {111, "ошибка протокола"},
    {127, "ошибка взаимодействия сетей"},
    {128, "телематическое взаимодействие не поддерживается"},
    {129, "сообщения типа 0 не поддерживаются"},
    {130, "нельзя заменить сообщение"},
    {143, "ошибка идентификатора протокола"},
    {144, "кодировка не поддерживается"},
    {145, "класс сообщения не поддерживается"},
    {159, "ошибка схемы кодирования"},
    {160, "команду нельзя выполнить"},
    {161, "команда не поддерживается"},
    {175, "ошибка команды"},
    {176, "PDU не поддерживается"},
    {192, "сервисный центр занят"},
    {193, "нет подписки на сервисный центр"},
    {194, "сбой сервисного центра"},
    {195, "неверный адрес получателя"},
    {196, "получатель заблокирован"},
    {197, "повторное сообщение отклонено"},
    {198, "формат срока хранения не поддерживается"},
    {199, "срок хранения не поддерживается"},
    {208, "память SIM-карты для SMS заполнена"},
    {209, "SIM-карта не хранит SMS"},
    {210, "ошибка в телефоне"},
    {211, "память заполнена"},
    {212, "SIM-карта занята"},
    {213, "ошибка загрузки данных на SIM-карту"},
    {255, "неизвестная ошибка"},
    {300, "сбой телефона"},
    {301, "служба SMS телефона занята"},
    {302, "операция не разрешена"},
    {303, "операция не поддерживается"},
    {304, "неверный параметр режима PDU"},
    {305, "неверный параметр текстового режима"},
    {310, "SIM-карта не вставлена"},
    {311, "требуется PIN-код SIM-карты"},
    {312, "требуется PIN-код телефона для SIM-карты"},
    {313, "сбой SIM-карты"},
    {314, "SIM-карта занята"},
    {315, "неверная SIM-карта"},
    {316, "требуется PUK-код SIM-карты"},
    {317, "требуется PIN2-код SIM-карты"},
    {318, "требуется PUK2-код SIM-карты"},
    {320, "сбой памяти"},
    {321, "неверный номер ячейки памяти"},
    {322, "память заполнена"},
    {330, "адрес сервисного центра неизвестен"},
    {331, "нет сети"},
    {332, "сеть не ответила вовремя"},
    {340, "подтверждение +CNMA не ожидалось"},
    {500, "неизвестная ошибка"},
};
// clang-format on

// clang-format off
constexpr CodeMeaning kCmeErrors[] = {
    {0, "сбой телефона"},
    {1, "нет связи с телефоном"},
    {2, "канал связи с телефоном занят"},
    {3, "операция не разрешена"},
    {4, "операция не поддерживается"},
    {5, "требуется PIN-код телефона для SIM-карты"},
    {6, "требуется PIN-код телефона для первой SIM-карты"},
    {7, "требуется PUK-код телефона для первой SIM-карты"},
    {10, "SIM-карта не вставлена"},
    {11, "требуется PIN-код SIM-карты"},
    {12, "требуется PUK-код SIM-карты"},
    {13, "сбой SIM-карты"},
    {14, "SIM-карта занята"},
    {15, "неверная SIM-карта"},
    {16, "неверный пароль"},
    {17, "требуется PIN2-код SIM-карты"},
    {18, "требуется PUK2-код SIM-карты"},
    {20, "память заполнена"},
    {21, "неверный номер ячейки памяти"},
    {22, "не найдено"},
    {23, "сбой памяти"},
    {24, "слишком длинный текст"},
    {25, "недопустимые символы в тексте"},
    {26, "слишком длинный номер"},
    {27, "недопустимые символы в номере"},
    {30, "нет сети"},
    {31, "сеть не ответила вовремя"},
    {32, "сеть разрешает только экстренные вызовы"},
    {100, "неизвестная ошибка"},
    {103, "телефон не допущен в сеть"},
    {106, "аппарат не допущен в сеть"},
    {107, "услуги GPRS не разрешены"},
    {111, "сеть оператора не разрешена"},
    {112, "зона не разрешена"},
    {113, "роуминг в этой зоне не разрешён"},
    {114, "услуги GPRS в этой сети не разрешены"},
    {115, "в зоне нет подходящих сот"},
    {148, "неизвестная ошибка GPRS"},
    {257, "сеть отклонила запрос"},
    {258, "повторите операцию"},
    {259, "неверный номер переадресации"},
    {260, "переадресация на собственный номер"},
    {261, "абонент неизвестен"},
    {262, "услуга недоступна"},
};
// clang-format on

template <size_t N>
std::string_view Lookup(const CodeMeaning (&table)[N], int code)
{
    for (const CodeMeaning& entry : table)
        if (entry.code == code)
            return entry.meaning;
    return {};
}

// The code after prefix when the rest of the line is a decimal number.
bool NumericCode(std::string_view line, std::string_view prefix, int& code)
{
    const size_t at = line.find(prefix);
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = line.substr(at + prefix.size());
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ')
        rest.remove_suffix(1);
    if (rest.empty() || rest.size() > 4 || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    code = std::atoi(std::string(rest).c_str());
    return true;
}

struct TemporaryResult {
    std::string_view prefix;
    int code;
    std::string_view verbose; // TS 27.007's text for +CMEE=2; empty where the standard gives none
};

// The results that say "not now", with the standard's own meaning. RP
// causes of TS 24.011 8.2.5.4 and E.2 that the network gives for a
// transient state: 38 is "likely to last a relatively long period", which
// a retry some minutes later may still outlast. Everything else is a
// refusal that a retry of the same call meets again.
// clang-format off
constexpr TemporaryResult kTemporaryResults[] = {
    {"+CMS ERROR:", 38, ""},  // TS 24.011 E.2: network out of order
    {"+CMS ERROR:", 41, ""},  // TS 24.011 E.2: temporary failure
    {"+CMS ERROR:", 42, ""},  // TS 24.011 E.2: congestion
    {"+CMS ERROR:", 47, ""},  // TS 24.011 E.2: resources unavailable, unspecified
    {"+CMS ERROR:", 192, ""}, // TS 23.040 9.2.3.22: SC busy
    {"+CMS ERROR:", 212, ""}, // TS 23.040 9.2.3.22: SIM Application Toolkit busy
    {"+CMS ERROR:", 301, ""}, // TS 27.005 3.2.5: SMS service of ME reserved
    {"+CMS ERROR:", 314, ""}, // TS 27.005 3.2.5: SIM busy
    {"+CMS ERROR:", 331, ""}, // TS 27.005 3.2.5: no network service
    {"+CMS ERROR:", 332, ""}, // TS 27.005 3.2.5: network timeout
    {"+CME ERROR:", 2, "phone-adaptor link reserved"},                // TS 27.007 9.2.1
    {"+CME ERROR:", 14, "SIM busy"},                                  // TS 27.007 9.2.1
    {"+CME ERROR:", 30, "no network service"},                        // TS 27.007 9.2.1
    {"+CME ERROR:", 31, "network timeout"},                           // TS 27.007 9.2.1
    {"+CME ERROR:", 32, "network not allowed - emergency calls only"}, // TS 27.007 9.2.1
    {"+CME ERROR:", 258, "retry operation"},                          // TS 27.007 9.2.1
};
// clang-format on

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The verbose text after prefix, spaces around it dropped.
std::string_view VerboseText(std::string_view line, std::string_view prefix)
{
    const size_t at = line.find(prefix);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(at + prefix.size());
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r'))
        rest.remove_suffix(1);
    return rest;
}

} // namespace

bool IsTemporaryRefusal(const CString& errorLine)
{
    const std::string_view line = errorLine.str();
    for (const TemporaryResult& result : kTemporaryResults) {
        int code = 0;
        if (NumericCode(line, result.prefix, code)
                ? code == result.code
                : !result.verbose.empty() && EqualsIgnoringCase(VerboseText(line, result.prefix), result.verbose))
            return true;
    }
    return false;
}

CString ErrorMeaning(const CString& errorLine)
{
    const std::string_view line = errorLine.str();
    int code = 0;
    std::string_view meaning;
    if (NumericCode(line, "+CMS ERROR:", code))
        meaning = Lookup(kCmsErrors, code);
    else if (NumericCode(line, "+CME ERROR:", code))
        meaning = Lookup(kCmeErrors, code);
    return meaning.empty() ? CString() : Ansi(meaning);
}
