// What the phone saw and accepted, kept for the tests and told as event
// lines; read by the test thread while the serving thread adds to it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sim/pdu_decode.h"

namespace sim {

// Bytes as an event line shows them: CR, LF and other controls escaped.
std::string Printable(std::string_view bytes);

class Journal {
public:
    explicit Journal(std::function<void(const std::string&)> onEvent) : m_onEvent(std::move(onEvent)) {}

    void AddReceived(std::string_view bytes);
    void AddAccepted(const DecodedSubmit& submit);
    void SetHungUp();
    void Event(const std::string& line) const;

    std::string Received() const;
    std::vector<DecodedSubmit> Submits() const;
    std::vector<std::string> DeliveredTexts() const;
    bool HungUp() const;

private:
    using PartsKey = std::tuple<std::string, int, int>; // number, reference, total
    mutable std::mutex m_mutex;
    std::string m_received;
    std::vector<DecodedSubmit> m_submits;
    std::vector<std::string> m_delivered;
    std::map<PartsKey, std::map<int, std::string>> m_parts;
    bool m_hungUp = false;
    std::function<void(const std::string&)> m_onEvent;
};

} // namespace sim
