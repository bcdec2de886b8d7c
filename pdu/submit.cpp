#include "pdu/submit.h"

#include <cstdio>
#include <utility>

namespace {
constexpr char kCtrlZ = 0x1A;
constexpr const char* kMessageReference = "00";
constexpr const char* kInternationalIsdn = "91";
constexpr const char* kPlainShortMessage = "00";
constexpr const char* kFourDays = "AA";
} // namespace

std::string CountAsHex(int n)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X%X", n / 16, n % 16);
    return hex;
}

std::string SwappedDigits(std::string_view number)
{
    std::string digits(number);
    if (digits.size() % 2 != 0)
        digits += 'F';
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        std::swap(digits[i], digits[i + 1]);
    return digits;
}

CString AssembleSubmit(const SubmitFields& f)
{
    const std::string address = SwappedDigits(f.number.str());

    std::string pdu;
    pdu.reserve(f.sca.GetLength() + 32 + address.size() + f.userData.size());
    pdu += f.sca.str();
    pdu += f.firstOctet;
    pdu += kMessageReference;
    pdu += CountAsHex(f.number.GetLength());
    pdu += kInternationalIsdn;
    pdu += address;
    pdu += kPlainShortMessage;
    pdu += f.dataCoding;
    pdu += kFourDays;
    pdu += CountAsHex(f.userDataLength);
    pdu += f.userData;
    pdu += kCtrlZ;
    return CString(std::move(pdu));
}

std::string ServiceCentreField(std::string_view digits)
{
    if (digits.empty())
        return "00";
    const int octets = 1 + static_cast<int>((digits.size() + 1) / 2);
    return CountAsHex(octets) + kInternationalIsdn + SwappedDigits(digits);
}
