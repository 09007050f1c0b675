// Keys for the line editor: raw bytes and the escape sequences of the usual editing keys.
#include "console/key_input.h"

namespace wexla::console {

namespace {

// The arrows, Home and End: the final byte of CSI and SS3 sequences without parameters.
Key cursor_key(int final_byte) {
    switch (final_byte) {
        case 'A':
            return {Key::kFunction, 9};
        case 'B':
            return {Key::kFunction, 10};
        case 'C':
            return {Key::kFunction, 2};
        case 'D':
            return {Key::kFunction, 1};
        case 'H':
            return {Key::kFunction, 5};
        case 'F':
            return {Key::kFunction, 6};
    }
    return {Key::kUnknown, 0};
}

}  // namespace

int KeyInput::take() {
    if (pending_ >= 0) {
        int k = pending_;
        pending_ = -1;
        return k;
    }
    return m_.console->read_key();
}

int KeyInput::take_soon() {
    if (pending_ >= 0) return take();
    int k = m_.console->poll_key();
    if (k >= 0 || !m_.waiter || !m_.clock) return k;
    int64_t deadline = m_.clock->monotonic_ms() + kEscapeWaitMs;
    while (k < 0 && !m_.console->ended()) {
        int64_t left = deadline - m_.clock->monotonic_ms();
        if (left <= 0) break;
        m_.waiter->wait_key(static_cast<int>(left));
        m_.check_interrupt();
        k = m_.console->poll_key();
    }
    return k;
}

Key KeyInput::next() {
    int k = take();
    if (k < 0) return {Key::kEnd, 0};
    if (k == 127) return {Key::kByte, 8};  // the Backspace key of a Linux terminal
    if (k != 27) return {Key::kByte, k};
    int c = take_soon();
    if (c == '[') return csi();
    if (c == 'O') return ss3();
    if (c >= 0) pending_ = c;
    return {Key::kByte, 27};
}

Key KeyInput::csi() {
    // Parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, then one final byte 0x40-0x7E.
    char params[kMaxSequence + 1];
    int n = 0;
    bool intermediate = false;
    for (int count = 0; count < kMaxSequence; ++count) {
        int c = take_soon();
        if (c < 0) return {Key::kUnknown, 0};
        if (c >= 0x40 && c <= 0x7E) {
            params[n] = 0;
            if (intermediate) return {Key::kUnknown, 0};
            if (n == 0) return cursor_key(c);
            if (c == '~' && n == 1) {
                switch (params[0]) {
                    case '1':
                    case '7':
                        return {Key::kFunction, 5};
                    case '4':
                    case '8':
                        return {Key::kFunction, 6};
                    case '3':
                        return {Key::kFunction, 3};
                }
            }
            return {Key::kUnknown, 0};
        }
        if (c >= 0x30 && c <= 0x3F && !intermediate) {
            params[n++] = static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x2F) {
            intermediate = true;
        } else {
            pending_ = c;  // cannot belong to a sequence: it is the next key
            return {Key::kUnknown, 0};
        }
    }
    return {Key::kUnknown, 0};  // too long to be a key
}

Key KeyInput::ss3() {
    int c = take_soon();
    if (c >= 0 && (c < 0x40 || c > 0x7E)) pending_ = c;  // cannot end a sequence: the next key
    return cursor_key(c);
}

}  // namespace wexla::console
