// Fuzz target: any command line through the parser of system, which splits it into stages
// with their redirections.
#include <string>

#include "platform/fake/string_output.h"
#include "platform/output.h"
#include "xsystem/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);  // a C string stops at a NUL
    wexla::xsystem::StageList list;
    wexla::StringOutput err;
    wexla::xsystem::parse_command(line.c_str(), list, err);
    return 0;
}
