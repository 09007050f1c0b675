// An output double: everything written, collected in a string.
#pragma once

#include <cstddef>
#include <string>

#include "platform/output.h"

namespace wexla {

/// Collects everything in a string (tests).
class StringOutput : public Output {
  public:
    std::string take() {
        std::string t;
        t.swap(text);
        return t;
    }
    std::string text;
    bool terminal = false;  ///< what is_terminal says
    bool is_terminal() const override { return terminal; }

  protected:
    void write_bytes(const void* data, size_t n) override {
        text.append(static_cast<const char*>(data), n);
    }
};

}  // namespace wexla
