// Fault messages of the stacks and the checkpoint that reports them.
#include "vm/stack.h"

#include "vm/messages.h"

namespace wexla::vm {

// Turns the pending fault code into a message and reports it once: report_fault passes the text to
// the console in the caller's format, then clears the cell.
const char* error_message(const Machine& m) {
    switch (vm_error(m)) {
        case kStackOverflow:
            return "stack overflow";
        case kStackUnderflow:
            return "stack underflow";
        case kReturnOverflow:
            return "return-stack overflow";
        case kReturnUnderflow:
            return "return-stack underflow";
        default:
            return "unknown fault";
    }
}

bool report_fault(Machine& m, const char* fmt) {
    if (vm_error(m) == 0) return false;
    // Look the text up before clearing: code 0 reads as "unknown fault".
    con_printf(m, fmt, error_message(m));
    set_vm_error(m, 0);
    return true;
}

}  // namespace wexla::vm
