// V.250 5.7 and 5.8: the framing of information text and result codes.
#include "sim/at_reply.h"

namespace sim {

Reply FramedReply(const Lines& info, Result result, bool verbose)
{
    Reply reply;
    for (const auto& line : info)
        reply.text += verbose ? "\r\n" + line + "\r\n" : line + "\r\n";
    reply.finalAt = reply.text.size();
    switch (result.outcome) {
    case Result::Outcome::Ok: reply.text += verbose ? "\r\nOK\r\n" : "0\r"; break;
    case Result::Outcome::Error: reply.text += verbose ? "\r\nERROR\r\n" : "4\r"; break;
    case Result::Outcome::CmsError: reply.text += "\r\n+CMS ERROR: " + std::to_string(result.code) + "\r\n"; break;
    case Result::Outcome::CmeError: reply.text += "\r\n+CME ERROR: " + std::to_string(result.code) + "\r\n"; break;
    case Result::Outcome::Prompt:
        reply.text += "\r\n> ";
        reply.prompt = true;
        break;
    case Result::Outcome::None: break;
    }
    return reply;
}

} // namespace sim
