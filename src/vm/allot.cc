// Moving the end of the dictionary, the one step of the dictionary the instructions take.
#include "vm/allot.h"

#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::vm {

using namespace layout;

int dict_allot(Machine& m, int count) {
    Addr next = static_cast<Addr>(m.ctx.here + count);
    // A move below the arena's start, or one that wrapped past 0xFFFF, would let later writes
    // land on the stacks or the system region; both are refused like an overflow.
    bool wrapped = (count > 0 && next < m.ctx.here) || (count < 0 && next > m.ctx.here);
    if (next >= kArenaEnd || next < kArenaStart || wrapped) {
        err_printf(m, "dictionary overflow\n");
        return -1;
    }
    m.ctx.here = next;
    return 0;
}

}  // namespace wexla::vm
