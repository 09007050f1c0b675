// A placeholder body for instructions whose subsystem has not landed yet.
#pragma once

#include "vm/messages.h"
#include "vm/ops.h"

#define WX_NOT_YET(handler, word)                                 \
    int handler(Machine& m, Addr&) {                              \
        con_printf(m, "%s: not available in this build\n", word); \
        return kRcFail;                                           \
    }
