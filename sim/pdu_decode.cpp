// SMS-SUBMIT decoding (3GPP TS 23.040 9.2.2.2, user data per TS 23.038).
// Strict on purpose: the simulator answers +CMS ERROR to anything a careful
// phone would refuse, so a malformed PDU from the client shows up in tests.
#include "sim/pdu_decode.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sim {
namespace {

constexpr int kMaxSeptets = 160;
constexpr int kMaxOctets = 140;
constexpr int kMaxAddressDigits = 20;
constexpr int kMaxScaOctets = 12; // length octet, type of address, 10 octets of digits

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& why) { throw DecodeError(why); }

// GSM 7-bit default alphabet (TS 23.038 6.2.1); 0x1B is the escape.
constexpr char16_t kGsmDefault[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC', u'\u00F2', u'\u00C7',
    u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5', u'\u0394', u'_',      u'\u03A6', u'\u0393',
    u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8', u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6',
    u'\u00DF', u'\u00C9', u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',      u'0',      u'1',
    u'2',      u'3',      u'4',      u'5',      u'6',      u'7',      u'8',      u'9',      u':',      u';',
    u'<',      u'=',      u'>',      u'?',      u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',
    u'F',      u'G',      u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',      u'X',      u'Y',
    u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7', u'\u00BF', u'a',      u'b',      u'c',
    u'd',      u'e',      u'f',      u'g',      u'h',      u'i',      u'j',      u'k',      u'l',      u'm',
    u'n',      u'o',      u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

constexpr unsigned char kEscape = 0x1B;

// The extension table (TS 23.038 6.2.1.1): the septet after an escape.
char32_t GsmExtension(unsigned char septet)
{
    switch (septet) {
    case 0x0A: return U'\f';
    case 0x14: return U'^';
    case 0x28: return U'{';
    case 0x29: return U'}';
    case 0x2F: return U'\\';
    case 0x3C: return U'[';
    case 0x3D: return U'~';
    case 0x3E: return U']';
    case 0x40: return U'|';
    case 0x65: return U'\u20AC';
    case kEscape: return U' ';           // reserved for a further table: shown as a space
    default: return kGsmDefault[septet]; // unknown: the default-table character
    }
}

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

std::vector<uint8_t> HexToOctets(std::string_view text)
{
    if (text.empty())
        Fail("empty PDU");
    if (text.size() % 2 != 0)
        Fail("odd number of hex digits (" + std::to_string(text.size()) + ")");
    std::vector<uint8_t> octets;
    octets.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            Fail("not a hex digit at position " + std::to_string(high < 0 ? i : i + 1));
        octets.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return octets;
}

class OctetReader {
public:
    explicit OctetReader(const std::vector<uint8_t>& octets) : m_octets(octets) {}
    int Take(const char* field)
    {
        if (m_pos >= m_octets.size())
            Fail(std::string("PDU ends before ") + field);
        return m_octets[m_pos++];
    }
    std::vector<uint8_t> TakeSpan(size_t count, const char* field)
    {
        if (count > Remaining())
            Fail(std::string("PDU ends inside ") + field);
        std::vector<uint8_t> span(m_octets.begin() + m_pos, m_octets.begin() + m_pos + count);
        m_pos += count;
        return span;
    }
    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_octets.size() - m_pos; }

private:
    const std::vector<uint8_t>& m_octets;
    size_t m_pos = 0;
};

// Swapped semi-octets; F fills an odd count, A-E are '*', '#', 'a', 'b', 'c'.
std::string SemiOctetDigits(const std::vector<uint8_t>& octets, size_t digitCount)
{
    static const char kDigit[] = "0123456789*#abc";
    std::string digits;
    for (size_t i = 0; i < digitCount; ++i) {
        int nibble = (i % 2 == 0) ? (octets[i / 2] & 0x0F) : (octets[i / 2] >> 4);
        if (nibble == 0x0F)
            Fail("filler F inside the address digits");
        digits += kDigit[nibble];
    }
    if (digitCount % 2 != 0 && (octets.back() >> 4) != 0x0F)
        Fail("odd address without the filler F");
    return digits;
}

void ReadServiceCentre(OctetReader& in, DecodedSubmit& out)
{
    int length = in.Take("the service-centre length");
    out.scaOctets = 1 + length;
    if (out.scaOctets > kMaxScaOctets)
        Fail("service-centre field of " + std::to_string(length) + " octets");
    if (length == 0)
        return;
    in.Take("the service-centre type of address");
    auto digits = in.TakeSpan(length - 1, "the service-centre address");
    size_t count = digits.size() * 2;
    if (!digits.empty() && (digits.back() >> 4) == 0x0F)
        --count;
    out.serviceCentre = SemiOctetDigits(digits, count);
}

void ReadDestination(OctetReader& in, DecodedSubmit& out)
{
    int digitCount = in.Take("TP-DA");
    if (digitCount > kMaxAddressDigits)
        Fail("TP-DA of " + std::to_string(digitCount) + " digits");
    out.typeOfAddress = in.Take("the TP-DA type of address");
    if ((out.typeOfAddress & 0x80) == 0)
        Fail("TP-DA type of address without its top bit");
    if ((out.typeOfAddress & 0x70) == 0x50)
        Fail("alphanumeric TP-DA is not a recipient number");
    auto digits = in.TakeSpan((digitCount + 1) / 2, "the TP-DA digits");
    out.number = SemiOctetDigits(digits, digitCount);
}

void ReadValidity(OctetReader& in, DecodedSubmit& out)
{
    out.validityFormat = (out.firstOctet >> 3) & 0x03;
    out.validity = -1;
    if (out.validityFormat == 2)
        out.validity = in.Take("TP-VP");
    else if (out.validityFormat != 0)
        in.TakeSpan(7, "TP-VP");
}

// TS 23.038 4: the alphabet of a data-coding scheme.
Coding CodingOf(int dcs)
{
    int group = dcs >> 4;
    if (group <= 0x07) { // general data coding, possibly marked for automatic deletion
        if (dcs & 0x20)
            Fail("compressed user data is not supported");
        switch ((dcs >> 2) & 0x03) {
        case 1: return Coding::EightBit;
        case 2: return Coding::Ucs2;
        case 3: Fail("reserved alphabet in TP-DCS");
        default: return Coding::Gsm7;
        }
    }
    if (group == 0x0E)
        return Coding::Ucs2; // message waiting, UCS2
    if (group == 0x0F)
        return (dcs & 0x04) ? Coding::EightBit : Coding::Gsm7;
    return Coding::Gsm7; // message waiting groups, and reserved groups read as GSM 7-bit
}

void ReadConcatenation(const std::vector<uint8_t>& header, DecodedSubmit& out)
{
    // header[0] is the UDHL; information elements follow as IEI, length, data.
    size_t pos = 1;
    while (pos < header.size()) {
        if (pos + 1 >= header.size())
            Fail("user-data header element without its length");
        int iei = header[pos], length = header[pos + 1];
        if (pos + 2 + length > header.size())
            Fail("user-data header element overruns the header");
        const uint8_t* data = header.data() + pos + 2;
        if (iei == 0x00 || iei == 0x08) {
            int expected = iei == 0x00 ? 3 : 4;
            if (length != expected)
                Fail("concatenation element of length " + std::to_string(length));
            int refOctets = expected - 2;
            out.concatenated = true;
            out.concatReference = refOctets == 1 ? data[0] : data[0] * 256 + data[1];
            out.concatTotal = data[refOctets];
            out.concatSequence = data[refOctets + 1];
            if (out.concatTotal == 0 || out.concatSequence == 0 || out.concatSequence > out.concatTotal)
                Fail("concatenation part " + std::to_string(out.concatSequence) + " of " +
                     std::to_string(out.concatTotal));
        }
        pos += 2 + length;
    }
}

std::string DecodeGsm7(const std::vector<uint8_t>& userData, int septets, int skipSeptets)
{
    std::string text;
    bool escaped = false;
    for (int i = skipSeptets; i < septets; ++i) {
        int bit = i * 7;
        int value = userData[bit / 8] >> (bit % 8);
        if (bit % 8 > 1)
            value |= userData[bit / 8 + 1] << (8 - bit % 8);
        auto septet = static_cast<unsigned char>(value & 0x7F);
        if (escaped) {
            AppendUtf8(text, GsmExtension(septet));
            escaped = false;
        } else if (septet == kEscape) {
            escaped = true;
        } else {
            AppendUtf8(text, kGsmDefault[septet]);
        }
    }
    if (escaped)
        AppendUtf8(text, U' '); // an escape with nothing after it
    return text;
}

std::string DecodeUcs2(const uint8_t* data, size_t octets)
{
    if (octets % 2 != 0)
        Fail("odd number of UCS2 octets");
    std::string text;
    for (size_t i = 0; i < octets; i += 2) {
        char32_t unit = data[i] * 256u + data[i + 1];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 3 < octets) {
            char32_t next = data[i + 2] * 256u + data[i + 3];
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(text, (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : unit);
    }
    return text;
}

std::string OctetsAsHex(const uint8_t* data, size_t octets)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < octets; ++i) {
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0x0F];
    }
    return text;
}

std::vector<uint8_t> ReadHeader(const std::vector<uint8_t>& userData, DecodedSubmit& out)
{
    if (userData.empty())
        Fail("TP-UDHI set but no user data");
    out.headerOctets = userData[0] + 1;
    if (static_cast<size_t>(out.headerOctets) > userData.size())
        Fail("user-data header longer than the user data");
    std::vector<uint8_t> header(userData.begin(), userData.begin() + out.headerOctets);
    ReadConcatenation(header, out);
    return header;
}

void ReadUserData(OctetReader& in, DecodedSubmit& out)
{
    out.userDataLength = in.Take("TP-UDL");
    bool hasHeader = (out.firstOctet & 0x40) != 0;
    size_t octets = out.userDataLength;
    if (out.coding == Coding::Gsm7) {
        if (out.userDataLength > kMaxSeptets)
            Fail("TP-UDL of " + std::to_string(out.userDataLength) + " septets, over " + std::to_string(kMaxSeptets));
        octets = (out.userDataLength * 7 + 7) / 8;
    } else if (out.userDataLength > kMaxOctets) {
        Fail("TP-UDL of " + std::to_string(out.userDataLength) + " octets, over " + std::to_string(kMaxOctets));
    }
    if (in.Remaining() != octets)
        Fail("TP-UDL " + std::to_string(out.userDataLength) + " needs " + std::to_string(octets) +
             " octets of user data, the PDU has " + std::to_string(in.Remaining()));
    auto userData = in.TakeSpan(octets, "the user data");
    if (hasHeader)
        ReadHeader(userData, out);
    size_t headerOctets = out.headerOctets;
    if (out.coding == Coding::Gsm7) {
        // The header plus its fill bits take whole septets (TS 23.040 9.2.3.24).
        int headerSeptets = static_cast<int>((headerOctets * 8 + 6) / 7);
        if (headerSeptets > out.userDataLength)
            Fail("TP-UDL shorter than the user-data header");
        out.text = DecodeGsm7(userData, out.userDataLength, headerSeptets);
    } else if (out.coding == Coding::Ucs2) {
        out.text = DecodeUcs2(userData.data() + headerOctets, octets - headerOctets);
    } else {
        out.text = OctetsAsHex(userData.data() + headerOctets, octets - headerOctets);
    }
}

void DecodeOrThrow(std::string_view pduText, DecodedSubmit& out)
{
    std::vector<uint8_t> octets = HexToOctets(pduText);
    OctetReader in(octets);
    ReadServiceCentre(in, out);
    out.tpduOctets = static_cast<int>(octets.size()) - std::min<int>(out.scaOctets, octets.size());
    out.firstOctet = in.Take("the first octet");
    if ((out.firstOctet & 0x03) != 0x01)
        Fail("TP-MTI is not SMS-SUBMIT");
    out.messageReference = in.Take("TP-MR");
    ReadDestination(in, out);
    out.protocolId = in.Take("TP-PID");
    out.dataCoding = in.Take("TP-DCS");
    out.coding = CodingOf(out.dataCoding);
    ReadValidity(in, out);
    ReadUserData(in, out);
}

} // namespace

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

DecodedSubmit DecodeSubmit(std::string_view pduText)
{
    DecodedSubmit out;
    try {
        DecodeOrThrow(pduText, out);
        out.ok = true;
    } catch (const DecodeError& e) {
        out.ok = false;
        out.error = e.what();
    }
    return out;
}

const char* CodingName(Coding coding)
{
    switch (coding) {
    case Coding::Gsm7: return "GSM 7-bit";
    case Coding::EightBit: return "8-bit";
    case Coding::Ucs2: return "UCS2";
    }
    return "?";
}

// TS 23.040 9.2.3.12.1.
std::string RelativeValidityText(int vp)
{
    auto plural = [](int n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    if (vp < 0)
        return "none";
    if (vp <= 143) {
        int minutes = (vp + 1) * 5;
        if (minutes < 60)
            return plural(minutes, "minute");
        std::string text = plural(minutes / 60, "hour");
        return minutes % 60 ? text + " " + plural(minutes % 60, "minute") : text;
    }
    if (vp <= 167) {
        int minutes = 12 * 60 + (vp - 143) * 30;
        std::string text = plural(minutes / 60, "hour");
        return minutes % 60 ? text + " " + plural(minutes % 60, "minute") : text;
    }
    if (vp <= 196)
        return plural(vp - 166, "day");
    return plural(vp - 192, "week");
}

} // namespace sim

namespace sim {

namespace {

std::string HexOctet(int value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0x0F], kDigits[value & 0x0F]};
}

// Digits as swapped semi-octets, an F filling an odd count.
std::string SemiOctets(std::string digits)
{
    if (digits.size() % 2)
        digits += 'F';
    for (size_t i = 0; i < digits.size(); i += 2)
        std::swap(digits[i], digits[i + 1]);
    return digits;
}

} // namespace

std::string StatusReportPdu(int reference, const std::string& number, int status, const std::string& centre)
{
    std::string digits;
    for (char c : centre)
        if (c >= '0' && c <= '9')
            digits += c;
    std::string pdu =
        digits.empty() ? "00" : HexOctet(1 + static_cast<int>(digits.size() + 1) / 2) + "91" + SemiOctets(digits);
    pdu += "06" + HexOctet(reference) + HexOctet(static_cast<int>(number.size())) + "91" + SemiOctets(number);
    pdu += "62216121000021"; // TP-SCTS
    pdu += "62216121005021"; // TP-DT
    pdu += HexOctet(status);
    return pdu;
}

} // namespace sim
