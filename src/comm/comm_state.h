// State of the terminal: the capture log, the pending received text, the stop keys, the
// session being recorded.
#pragma once

#include <memory>

#include "comm/capture_log.h"
#include "comm/display.h"
#include "comm/session_record.h"
#include "platform/driver.h"
#include "platform/share.h"
#include "vm/machine.h"

namespace wexla::comm {

struct CommState {
    CaptureLog log;                        ///< open while logging is on
    int pending = 0;                       ///< received bytes waiting in the pending-text buffer
    char stop_keys[5] = {0, 3, 13, 8, 0};  ///< comkey's low byte, Ctrl+C, Enter, Backspace
    bool driver_open = false;              ///< driver_open succeeded and driver_close has not run
    DisplayState display;    ///< the display of received text (timestamps, hexview, imap)
    int pacing[2] = {0, 0};  ///< chardelay and linedelay as last given to the driver
    bool drop_said = false;  ///< the bytes the send queue lost at the end have been said
    /// The recording in progress (record), a tap on the pump and the send path; null when
    /// none is.
    std::unique_ptr<SessionRecorder> recorder;
    uint32_t faults = 0;        ///< faults the driver reported and the program counted
    int64_t flushed_at_ms = 0;  ///< when the pump last sent the screen and the log out
    std::unique_ptr<platform::ShareServer> share;  ///< the share, while the session is shared
};

void flush_output(Machine& m);

/// The machine's CommState, made on first use; from then on the machine's blocking points
/// flush the send queue, the screen and the capture log.
inline CommState& comm_state(Machine& m) {
    if (!m.comm) {
        m.comm = Held<CommState>(new CommState, [](CommState* s) { delete s; });
        m.on_block = flush_output;
    }
    return *m.comm;
}

}  // namespace wexla::comm
