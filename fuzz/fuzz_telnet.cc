// Fuzz target: any byte stream from a telnet server through the client's protocol, in
// chunks whose sizes come from the stream, with data sent between them. The port writes the
// queued replies out after each chunk; what one chunk of at most 64 bytes makes queue must
// stay small.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/telnet_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using wexla::platform::telnet::TelnetProtocol;
    TelnetProtocol p;
    p.start();
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + data[i++] % 64;
        if (n > size - i) n = size - i;
        std::vector<uint8_t> chunk(data + i, data + i + n);
        p.receive(chunk.data(), chunk.size());
        i += n;
        if (i < size) p.send_data(data[i]);
        if (p.output().size() > 4096) {
            std::fprintf(stderr, "fuzz_telnet: %zu bytes of replies to one chunk\n",
                         p.output().size());
            std::abort();
        }
        p.output().clear();
    }
    return 0;
}
