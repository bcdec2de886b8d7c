// The profiles' table: one row a modem. Only options the simulator has
// anyway, so a profile is no behaviour of its own, and every behaviour it
// stands for is tested as its option.
#include "sim/profiles.h"

namespace sim {

// Holds the simulator's modem presets as a constant table and looks them up by name. The table is
// a function-local static: the first call builds it, with initialization that is safe across
// threads, and later calls return a reference to the same vector. Since the vector is const, its
// rows never move, so FindProfile can hand out plain pointers into it that last until static
// destruction at exit. Each row ends in an argument list where a flag and its value are separate
// strings, and a flag is repeated for several values, as the five "--startup" pairs of
// "simcom-sim800" show.
const std::vector<Profile>& Profiles()
{
    // clang-format off
    static const std::vector<Profile> kProfiles = {
        {"cinterion-ehs6", "one command a line: a line of several is answered ERROR",
         "Cinterion EHS6 AT Command Set (EHS6_ATC_V03.001) 1.5.2: TS 27.005 (SMS) commands are to be used "
         "standalone; concatenating them may end with an error result code",
         {"--chained", "error"}},
        {"siemens-mc35", "one command a line: only the first of a line is carried out, a bare OK",
         "Siemens MC35 AT Command Set (MC35_ATC_01_V03.02) 1.5.2, table 4: GSM 07.05 (SMS) commands are to be "
         "used standalone, else the responses may not come in the expected order",
         {"--chained", "first"}},
        {"telenetics-56", "one command a line: a line it cannot parse whole gets no answer",
         "Telenetics 56 User Manual, Additional Syntax Rules: the modem ignores what is not part of a properly "
         "formatted command line, with or without an ERROR",
         {"--chained", "ignore"}},
        {"simcom-sim800", "start-up lines after power-up (RDY, +CFUN: 1, +CPIN: READY, Call Ready, SMS Ready), echo on",
         "SIM800 Series AT Command Manual V1.09, unsolicited result codes; SIM800 Hardware Design V1.09 4.2.1 "
         "(RDY once power-on completes at a fixed rate); espressif/esp-protocols issue 406 (SMS Ready between "
         "the replies of a SIMCom modem)",
         {"--startup", "0:RDY", "--startup", "150:+CFUN: 1", "--startup", "300:+CPIN: READY",
          "--startup", "700:Call Ready", "--startup", "900:SMS Ready"}},
        {"huawei-e1752", "a flood of status lines (^RSSI, ^BOOT, ^MODE, ^DSFLOWRPT) between replies",
         "HUAWEI UMTS Datacard Modem AT Command Interface, V2.3 (^RSSI, ^BOOT, ^MODE and "
         "^DSFLOWRPT reported unasked until AT^CURC=0); python-gsmmodem test/fakemodems.py, HuaweiE1752",
         {"--status-every", "25", "--status-line", "^RSSI:17", "--status-line", "^BOOT:20828431,0,0,0,75",
          "--status-line", "^MODE:5,4",
          "--status-line", "^DSFLOWRPT:00000A5B,00000000,00000000,0000000000001F0E,0000000000000D6A,0000BB80,0000BB80"}},
        {"wavecom-multiband", "+CPIN: without its OK",
         "python-gsmmodem test/fakemodems.py, WavecomMultiband900E1800: \"+CPIN replies are not ended with OK\"",
         {"--cpin-without-ok"}},
        {"simcom-sim7670g", "the prompt without its space, a line end after it",
         "gammu issue 1176 and pull request 1177: the bytes after AT+CMGS=26 are 0d 0a 3e 0d 0a",
         {"--prompt", "bare"}},
        {"simcom-sim900", "the prompt after a blank line",
         "openhomesecurity.blogspot.com, \"SIM800 vs. SIM900\" (2017): the SIM900 puts an empty line before "
         "\"> \", the SIM800 does not",
         {"--prompt", "blank-line"}},
        {"qualcomm-m6280", "+CME ERROR: 14 (SIM busy) for the first seconds after power-up",
         "python-gsmmodem issues 10 and 11 (AT+CSCA? answered +CME ERROR: 14 for seconds after start) and "
         "test/fakemodems.py, QualcommM6280 (commandsSimBusy)",
         {"--sim-busy", "3000"}},
        {"zte-k3565z", "no service centre: a PDU without one refused (+CMS ERROR: 330) until AT+CSCA sets one",
         "python-gsmmodem test/fakemodems.py, ZteK3565Z and QualcommM6280: AT+CSMP clears the SMSC number "
         "(python-gsmmodem issue 8)",
         {"--centre", "none"}},
        {"huawei-k3715", "status reports stored only (+CDSI, read with AT+CMGR): ds=1 refused",
         "python-gsmmodem issue 9 and test/test_modem.py (reports routed by AT+CNMI=2,1,0,2, announced +CDSI); "
         "gammu's AT engine tests (cdsi_sr_0)",
         {"--refuse-ds", "1"}},
    };
    // clang-format on
    return kProfiles;
}

// Scans the table from the top and compares whole names by content, case included: "siemens-mc35"
// stops at the second row, while "Siemens-MC35" or "siemens" matches nothing. The result points
// into the shared table, so the caller must not delete it.
const Profile* FindProfile(const std::string& name)
{
    // The loop variable has to stay a reference: with a copy, the address returned below would
    // belong to a local that dies with the iteration. The first match wins, so a row added under a
    // name already taken could never be found.
    for (const Profile& profile : Profiles())
        if (name == profile.name)
            return &profile;
    // An unknown name is reported by null alone, with no exception and no default row, so a caller
    // has to test the pointer before using it.
    return nullptr;
}

} // namespace sim
