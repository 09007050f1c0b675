// Turning a command line into stages: the tokenizer, the stage list and the parser.
#include "xsystem/parse.h"

#include <cstring>
#include <new>

namespace wexla::xsystem {

void Stage::clear_fields() {
    command.clear();
    arguments.clear();
    input_file.clear();
    output_file.clear();
    append_file.clear();
    pipe_in = false;
    pipe_out = false;
}

bool StageList::create() {
    release();
    Stage* s = new (std::nothrow) Stage;
    if (!s) return false;
    s->next.reset(s);  // the ring of one: the sentinel owns itself until a stage is added
    sentinel_ = s;
    return true;
}

Stage* StageList::add() {
    std::unique_ptr<Stage> fresh(new (std::nothrow) Stage);
    if (!fresh) return nullptr;
    Stage* old = sentinel_;
    Stage* f = fresh.get();
    f->next = std::move(old->next);  // the first stage, or the old sentinel itself
    old->clear_fields();
    old->next = std::move(fresh);
    sentinel_ = f;
    return old;
}

void StageList::release() {
    if (!sentinel_) return;
    // Cutting the ring at the sentinel leaves a chain from the first stage to the sentinel;
    // it is freed one record at a time so that a long list cannot exhaust the native stack.
    std::unique_ptr<Stage> p = std::move(sentinel_->next);
    sentinel_ = nullptr;
    while (p) {
        std::unique_ptr<Stage> rest = std::move(p->next);
        p = std::move(rest);
    }
}

int StageList::size() const {
    int n = 0;
    for (Stage* s = first(); s && s != end(); s = s->next.get()) ++n;
    return n;
}

namespace {

bool ends_word(char c) { return c == 0 || c == '|' || c == '<' || c == '>' || c == ' '; }

int fail(StageList& list, Output& err, const char* msg) {
    list.release();
    err.write(msg);
    err.flush();
    return -1;
}

// The argument text keeps its leading blank; the stage gets it without.
void take_arguments(Stage& s, const std::string& text) {
    if (!text.empty()) s.arguments = text.substr(1);
}

}  // namespace

int next_token(const char*& pos, char (&buf)[kTokenSize]) {
    while (*pos == ' ') ++pos;
    switch (*pos) {
        case 0:
            return kTokEnd;
        case '|':
            ++pos;
            return kTokPipe;
        case '>':
            ++pos;
            if (*pos == '>') {
                ++pos;
                return kTokAppend;
            }
            return kTokOutput;
        case '<':
            ++pos;
            return kTokInput;
        default:
            break;
    }
    size_t n = 0;
    bool over = false;
    auto put = [&](char c) {
        if (n + 1 < kTokenSize)
            buf[n++] = c;
        else
            over = true;
    };
    while (!ends_word(*pos)) {
        if (*pos == '"') {
            const char* close = std::strchr(pos + 1, '"');
            put('"');
            if (close) {
                for (const char* q = pos + 1; q < close; ++q) put(*q);
                put('"');
                pos = close + 1;
            } else {
                ++pos;  // an unmatched quote is a plain character
            }
        } else {
            put(*pos++);
        }
    }
    buf[n] = 0;
    return over ? kTokTooLong : kTokWord;
}

int parse_command(const char* line, StageList& list, Output& err) {
    static constexpr char kSyntax[] = "xsystem: syntax error\n";
    static constexpr char kMissing[] = "xsystem: missing filename\n";
    static constexpr char kNoCore[] = "xsystem: no core\n";

    if (!list.create()) return fail(list, err, kNoCore);
    int count = 1;
    std::string args;  // the argument text, each word preceded by a blank
    Stage* cur = list.add();
    if (!cur) return fail(list, err, kNoCore);

    char buf[kTokenSize];
    const char* pos = line;
    for (;;) {
        int t = next_token(pos, buf);
        if (t == kTokEnd) break;
        switch (t) {
            case kTokTooLong:
                return fail(list, err, kSyntax);
            case kTokWord:
                if (cur->command.empty()) {
                    cur->command = buf;
                } else {
                    size_t len = std::strlen(buf);
                    if (args.size() + 1 + len + 1 > kArgTextSize) return fail(list, err, kSyntax);
                    args += ' ';
                    args.append(buf, len);
                }
                break;
            case kTokPipe:
                if (cur->command.empty()) return fail(list, err, kSyntax);
                take_arguments(*cur, args);
                cur->pipe_out = true;
                ++count;
                cur = list.add();
                if (!cur) return fail(list, err, kNoCore);
                cur->pipe_in = true;
                args.clear();
                break;
            default: {  // a redirection and its file name
                if (t == kTokInput) {
                    cur->input_file.clear();
                } else {
                    cur->output_file.clear();
                    cur->append_file.clear();
                }
                int name = next_token(pos, buf);
                if (name == kTokTooLong) return fail(list, err, kSyntax);
                if (name != kTokWord) return fail(list, err, kMissing);
                if (t == kTokInput)
                    cur->input_file = buf;
                else if (t == kTokOutput)
                    cur->output_file = buf;
                else
                    cur->append_file = buf;
                break;
            }
        }
    }
    if (cur->command.empty()) return fail(list, err, kSyntax);
    take_arguments(*cur, args);
    return count;
}

}  // namespace wexla::xsystem
