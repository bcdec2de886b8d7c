// The journal: every byte received, the messages accepted and joined
// from their parts, and one event line for each.
#include "sim/journal.h"

#include <cstdio>

namespace sim {

std::string Printable(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

void Journal::AddReceived(std::string_view bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(bytes);
}

void Journal::AddAccepted(const DecodedSubmit& submit)
{
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_submits.push_back(submit);
        if (!submit.concatenated) {
            m_delivered.push_back(submit.text);
            events.push_back("delivered to " + submit.number + ": " + Printable(submit.text));
        } else {
            PartsKey key{submit.number, submit.concatReference, submit.concatTotal};
            auto& parts = m_parts[key];
            parts[submit.concatSequence] = submit.text;
            events.push_back("part " + std::to_string(submit.concatSequence) + " of " +
                             std::to_string(submit.concatTotal) + " (reference " +
                             std::to_string(submit.concatReference) + "), " + std::to_string(parts.size()) +
                             " in so far");
            if (static_cast<int>(parts.size()) == submit.concatTotal) {
                std::string whole;
                for (const auto& part : parts)
                    whole += part.second;
                m_delivered.push_back(whole);
                m_parts.erase(key);
                events.push_back("delivered to " + submit.number + ": " + Printable(whole));
            }
        }
    }
    for (const auto& line : events)
        Event(line);
}

void Journal::SetHungUp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hungUp = true;
}

void Journal::Event(const std::string& line) const
{
    if (m_onEvent)
        m_onEvent(line);
}

std::string Journal::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<DecodedSubmit> Journal::Submits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_submits;
}

std::vector<std::string> Journal::DeliveredTexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
}

bool Journal::HungUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hungUp;
}

} // namespace sim
