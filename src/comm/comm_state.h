// State of the terminal: the capture log, the pending received text, the stop keys, the
// driver's own buffer block.
#pragma once

#include "comm/capture_log.h"
#include "platform/driver.h"
#include "vm/machine.h"

namespace wexla::comm {

struct CommState {
    CaptureLog log;                        ///< open while logging is on
    int pending = 0;                       ///< received bytes waiting in the pending-text buffer
    char stop_keys[5] = {0, 3, 13, 8, 0};  ///< comkey's low byte, Ctrl+C, Enter, Backspace
    BufferBlock saved;         ///< the driver's own buffer block, given back at driver_close
    bool driver_open = false;  ///< driver_open succeeded and driver_close has not run
};

/// The machine's CommState, made on first use.
inline CommState& comm_state(Machine& m) {
    if (!m.comm) m.comm = Held<CommState>(new CommState, [](CommState* s) { delete s; });
    return *m.comm;
}

}  // namespace wexla::comm
