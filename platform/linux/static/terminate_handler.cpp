// Static builds: the C++ run time's handler for an exception that nothing
// caught, without the symbol demangler (some 50 KB, a twentieth of the
// executable) that the stock one carries only to spell the exception's type.
// It says what the exception said, then aborts, as the stock one does.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void Say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

} // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    static bool entered = false; // a what() that throws comes back here
    if (!entered) {
        entered = true;
        if (std::exception_ptr thrown = std::current_exception()) {
            try {
                std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
                Say("terminate called after throwing an exception\n  what():  ");
                Say(e.what());
                Say("\n");
            } catch (...) {
                Say("terminate called after throwing an exception\n");
            }
        } else {
            Say("terminate called without an active exception\n");
        }
    }
    std::abort();
}

} // namespace __gnu_cxx
