#include "pdu/status_report.h"

#include <cstdio>
#include <vector>

#include "platform/ansi.h"

namespace {

constexpr int kMessageTypeMask = 0x03;
constexpr int kStatusReportType = 0x02;
constexpr int kStatusReportRequest = 0x20;
constexpr size_t kTimestampOctets = 7;
constexpr int kMaxAddressDigits = 20;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::vector<int>> Octets(std::string_view hex)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<int> octets;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        octets.push_back(high * 16 + low);
    }
    return octets;
}

// A semi-octet pair as its two decimal digits, low nibble first (TS 23.040 9.2.3.11).
std::string SwappedPair(int octet)
{
    char text[3] = {static_cast<char>('0' + (octet & 0x0F) % 10), static_cast<char>('0' + (octet >> 4) % 10), 0};
    return text;
}

std::string TimestampText(const std::vector<int>& o, size_t at)
{
    return SwappedPair(o[at + 2]) + "." + SwappedPair(o[at + 1]) + "." + SwappedPair(o[at]) + " " +
           SwappedPair(o[at + 3]) + ":" + SwappedPair(o[at + 4]) + ":" + SwappedPair(o[at + 5]);
}

struct StatusRow {
    int status;
    const char* meaning;
};

// TS 23.040 9.2.3.15, the values it names; the others by their range below.
// clang-format off
const StatusRow kStatuses[] = {
    {0x00, "доставлено получателю"},
    {0x01, "передано получателю, но центр не может подтвердить доставку"},
    {0x02, "заменено сервисным центром"},
    {0x20, "перегрузка сети, центр продолжает попытки"},
    {0x21, "телефон получателя занят, центр продолжает попытки"},
    {0x22, "телефон получателя не отвечает, центр продолжает попытки"},
    {0x23, "услуга отклонена, центр продолжает попытки"},
    {0x24, "нужное качество обслуживания недоступно, центр продолжает попытки"},
    {0x25, "ошибка в телефоне получателя, центр продолжает попытки"},
    {0x40, "ошибка удалённой процедуры"},
    {0x41, "несовместимый получатель"},
    {0x42, "получатель отклонил соединение"},
    {0x43, "получатель недоступен"},
    {0x44, "нужное качество обслуживания недоступно"},
    {0x45, "нет взаимодействия между сетями"},
    {0x46, "истёк срок хранения сообщения"},
    {0x47, "сообщение удалено отправителем"},
    {0x48, "сообщение удалено администрацией сервисного центра"},
    {0x49, "сообщения не существует"},
    {0x60, "перегрузка сети, центр прекратил попытки"},
    {0x61, "телефон получателя занят, центр прекратил попытки"},
    {0x62, "телефон получателя не отвечает, центр прекратил попытки"},
    {0x63, "услуга отклонена, центр прекратил попытки"},
    {0x64, "нужное качество обслуживания недоступно, центр прекратил попытки"},
    {0x65, "ошибка в телефоне получателя, центр прекратил попытки"},
};
// clang-format on

const char* RangeMeaning(int status)
{
    switch (DeliveryStateOf(status)) {
    case DeliveryState::Delivered: return "доставлено";
    case DeliveryState::Trying: return "временная ошибка, центр продолжает попытки";
    case DeliveryState::Failed: break;
    }
    return status >= 0x60 && status <= 0x7F ? "временная ошибка, центр прекратил попытки" : "постоянная ошибка";
}

} // namespace

std::optional<StatusReport> DecodeStatusReport(std::string_view pduText)
{
    const auto octets = Octets(pduText);
    if (!octets)
        return std::nullopt;
    const std::vector<int>& o = *octets;
    size_t at = 1 + static_cast<size_t>(o[0]); // past the service-centre field
    if (at + 3 > o.size() || (o[at] & kMessageTypeMask) != kStatusReportType)
        return std::nullopt;
    StatusReport report;
    report.reference = o[at + 1];
    const int digits = o[at + 2];
    if (digits > kMaxAddressDigits)
        return std::nullopt;
    if (at + 4 + static_cast<size_t>((digits + 1) / 2) > o.size())
        return std::nullopt;
    for (int digit = 0; digit < digits; ++digit) {
        const int octet = o[at + 4 + static_cast<size_t>(digit / 2)];
        const int value = digit % 2 == 0 ? octet & 0x0F : octet >> 4;
        report.recipient += static_cast<char>(value < 10 ? '0' + value : '#');
    }
    at += 3 + 1 + static_cast<size_t>((digits + 1) / 2); // first octet, TP-MR, length, type, digits
    const size_t dischargeAt = at + kTimestampOctets;
    if (dischargeAt + kTimestampOctets + 1 > o.size())
        return std::nullopt;
    report.dischargeTime = TimestampText(o, dischargeAt);
    report.status = o[dischargeAt + kTimestampOctets];
    return report;
}

DeliveryState DeliveryStateOf(int status)
{
    if (status <= 0x1F)
        return DeliveryState::Delivered;
    if (status <= 0x3F)
        return DeliveryState::Trying;
    return DeliveryState::Failed;
}

CString StatusMeaning(int status)
{
    const char* meaning = nullptr;
    for (const StatusRow& row : kStatuses)
        if (row.status == status)
            meaning = row.meaning;
    return Ansi(meaning ? meaning : RangeMeaning(status)) + CString::Formatted(" (TP-ST %02X)", status);
}

CString WithStatusReportRequest(const CString& pdu, int scaLength)
{
    std::string text = pdu.str();
    if (static_cast<int>(text.size()) < scaLength + 2)
        return pdu;
    const int high = HexValue(text[scaLength]);
    const int low = HexValue(text[scaLength + 1]);
    char octet[3];
    std::snprintf(octet, sizeof octet, "%02X", (high * 16 + low) | kStatusReportRequest);
    text.replace(scaLength, 2, octet);
    return CString(text);
}
