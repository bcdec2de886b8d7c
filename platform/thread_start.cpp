#include "platform/thread_start.h"

#include <system_error>
#include <utility>

std::thread StartThread(std::function<void()> body, int& error)
{
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& refused) {
        error = refused.code().value();
        return std::thread();
    }
}
