// State of the wait construct at run time: the pattern tries held by wait records.
#pragma once

namespace wexla::vm {

struct WaitState {};

}  // namespace wexla::vm
