// State of the terminal: the capture log, the pending received text, the stop keys.
#pragma once

namespace wexla::comm {

struct CommState {};

}  // namespace wexla::comm
