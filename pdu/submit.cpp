#include "pdu/submit.h"

#include "pdu/message.h"

namespace {
constexpr char kCtrlZ = 0x1A;
constexpr const char* kMessageReference = "00";
constexpr const char* kInternationalIsdn = "91";
constexpr const char* kPlainShortMessage = "00";
constexpr const char* kFourDays = "AA";
} // namespace

CString AssembleSubmit(const SubmitFields& f)
{
    const CString addressLength = CMessage::ByteToHex(f.number.GetLength());
    const CString address = CMessage::EncodeNumber(f.number);
    const CString udl = CMessage::ByteToHex(f.userDataLength);

    std::string pdu;
    pdu.reserve(f.sca.GetLength() + 32 + address.GetLength() + f.userData.size());
    pdu += f.sca.str();
    pdu += f.firstOctet;
    pdu += kMessageReference;
    pdu += addressLength.str();
    pdu += kInternationalIsdn;
    pdu += address.str();
    pdu += kPlainShortMessage;
    pdu += f.dataCoding;
    pdu += kFourDays;
    pdu += udl.str();
    pdu += f.userData;
    pdu += kCtrlZ;
    return CString(std::move(pdu));
}
