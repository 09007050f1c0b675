// Tests of sharing the session: what the clients are given, their keys, the words and lines
// that tell of the share.
#include "comm/share.h"

#include <gtest/gtest.h>

#include "comm/driver.h"
#include "comm/terminal.h"
#include "platform/fake/fake_driver.h"
#include "platform/fake/fake_share.h"
#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"

namespace wexla::comm {
namespace {

using namespace layout;

constexpr Addr kText = 0x7000;

// The share the opener hands out next, and the error it gives when there is none.
fake::FakeShare* g_next = nullptr;
std::unique_ptr<platform::ShareServer> open_next(const std::string& path, std::string* error) {
    fake::FakeShare* s = g_next;
    g_next = nullptr;
    if (!s) *error = path + ": exists and is not a socket";
    return std::unique_ptr<platform::ShareServer>(s);
}

struct Share : ::testing::Test {
    Share() {
        m.driver = &driver;
        m.open_share = open_next;
    }
    ~Share() override { share_end(m); }
    // Runs a word by its opcode, with a string argument pushed first when one is given.
    int word(const char* name, const char* arg = nullptr) {
        Addr a = fake::TestMachine::kScratchCode;
        if (arg) {
            m.ds.store_string(kText, arg);
            a = t.poke(a, {t.op(vm::Op::push), kText & 0xFF, kText >> 8});
        }
        t.poke(a, {vm::find_opcode(name), 49});
        return vm::engine(m, fake::TestMachine::kScratchCode);
    }
    // Starts sharing on a fake share that stays the test's to look at.
    fake::FakeShare& start() {
        auto* s = new fake::FakeShare;
        g_next = s;
        EXPECT_EQ(word("share", "/run/test/s"), 0);
        return *s;
    }
    void receive(const std::string& bytes) {
        driver.feed(bytes);
        while (receive_step(m) != -1) {
        }
    }

    fake::TestMachine t;
    Machine& m = t.m;
    fake::FakeDriver driver{&t.clock};
};

TEST_F(Share, ClientsGetTheReceivedTextAsTheScreenShowsItAlsoWithTheConsoleOff) {
    struct Case {
        const char* what;
        int console, charmap_drops, imap, hexview;
        std::string received, shown;
    } cases[] = {
        {"as it came", 1, -1, 0, 0, "login: \r\n", "login: \r\n"},
        {"charmap drops NUL and another byte", 1, 'x', 0, 0, std::string("ax\0b\n", 5), "ab\n"},
        {"imap makes CR a line end", 1, -1, kMapCrCrlf, 0, "a\rb", "a\r\nb"},
        {"in hexadecimal", 1, -1, 0, 1, "AB", "41 42 "},
        {"console off", 0, -1, 0, 0, "quiet\r\n", "quiet\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::FakeShare& s = start();
        m.ds.set_cell(kVarConsole, c.console);
        if (c.charmap_drops >= 0)
            m.ds.set_byte(static_cast<Addr>(m.ds.ucell(kVarCharmap) + c.charmap_drops), 0);
        m.ds.set_cell(kImap, c.imap);
        m.ds.set_cell(kHexview, c.hexview);
        t.out.text.clear();
        receive(c.received);
        flush_pending(m);
        EXPECT_EQ(s.shown, c.shown);
        EXPECT_EQ(t.out.text, c.console ? c.shown : "");
        if (c.charmap_drops >= 0)
            m.ds.set_byte(static_cast<Addr>(m.ds.ucell(kVarCharmap) + c.charmap_drops), 1);
        m.ds.set_cell(kHexview, 0);
        receive("\n");  // ends a hexadecimal line
        flush_pending(m);
    }
}

TEST_F(Share, ClientKeysReachThePortOnlyWithShareKeysOnAndGoAsTypedKeysGo) {
    fake::FakeShare& s = start();
    EXPECT_FALSE(s.keeping) << "clients may type before anyone allowed it";
    s.typed = "rm -rf /\r";
    share_keys(m);
    EXPECT_EQ(driver.sent, "");
    EXPECT_EQ(s.typed, "") << "keys typed while it was off wait to be sent later";

    m.ds.set_cell(kShareKeys, 1);
    m.ds.set_cell(kOmap, kMapCrCrlf);
    m.ds.set_cell(kChardelay, 5);
    flush_output(m);
    EXPECT_TRUE(s.keeping);
    // Flushing, done just before the program sleeps, writes to the clients but reads none of
    // their typing: typing read then would wait unseen until something else woke the program.
    EXPECT_GT(s.flushes, 0);
    EXPECT_EQ(s.serves, 0);
    // comkey (Ctrl+]) from a client is a byte for the port, never the command line.
    s.typed = "ls\r\x1d";
    share_keys(m);
    EXPECT_EQ(driver.sent, "{5/0}ls\r\n\x1d");
    EXPECT_EQ(t.out.text, "") << "a key opened the command line or was echoed";

    m.ds.set_cell(kShareKeys, 0);
    s.typed = "x";
    share_keys(m);
    EXPECT_EQ(driver.sent, "{5/0}ls\r\n\x1d");
}

TEST_F(Share, StatusLineAndPortsTellTheShareAndItsWatchers) {
    status_line(m);
    EXPECT_EQ(t.err.take().find("Shared"), std::string::npos);
    fake::FakeShare& s = start();
    s.watching = 2;
    status_line(m);
    std::string status = t.err.take();
    EXPECT_NE(status.find("\n> Shared(/run/test/s, 2 watching)\n"), std::string::npos) << status;
    EXPECT_EQ(word("ports"), 0);
    EXPECT_EQ(t.out.take(), "no serial port found\nshared: /run/test/s, 2 watching\n");
    EXPECT_EQ(word("end-share"), 0);
    EXPECT_EQ(word("ports"), 0);
    EXPECT_EQ(t.out.take(), "no serial port found\n");
}

TEST_F(Share, DisconnectedClientIsToldAfterTheTextReceivedBeforeIt) {
    fake::FakeShare& s = start();
    driver.feed("half a line");
    for (int i = 0; i < 11; ++i) receive_step(m);
    s.notes.push_back("share: a client fell 1 MB behind and was disconnected");
    flush_output(m);
    EXPECT_EQ(t.out.text, "half a line");
    EXPECT_EQ(s.shown, "half a line");
    EXPECT_EQ(t.err.text, "\nwexla: share: a client fell 1 MB behind and was disconnected\n");
}

TEST_F(Share, ShareFailsWithItsReasonAndANewShareEndsTheOldOne) {
    EXPECT_EQ(word("share", "/tmp/file"), kRcFail);
    EXPECT_EQ(t.err.take(), "share: /tmp/file: exists and is not a socket\n");
    EXPECT_EQ(m.share, nullptr);

    int first_closed = -1, second_closed = -1;
    start().closed_into = &first_closed;
    auto* second = new fake::FakeShare("/run/test/t");
    second->closed_into = &second_closed;
    g_next = second;
    EXPECT_EQ(word("share", "/run/test/t"), 0);
    EXPECT_EQ(first_closed, kShareCloseMs);
    EXPECT_EQ(m.share, second);
    receive("more");
    flush_pending(m);
    EXPECT_EQ(second->shown, "more");
    // The end of the program ends the sharing, giving the clients time for the rest.
    driver_close(m);
    EXPECT_EQ(second_closed, kShareCloseMs);
    EXPECT_EQ(m.share, nullptr);
}

TEST_F(Share, SendBreakSendsWhatWasQueuedThenTheBreak) {
    driver.sent.clear();
    m.ds.store_string(kText, "ab");
    t.poke(fake::TestMachine::kScratchCode,
           {t.op(vm::Op::push), kText & 0xFF, kText >> 8, vm::find_opcode("send"),
            vm::find_opcode("send-break"), 49});
    EXPECT_EQ(vm::engine(m, fake::TestMachine::kScratchCode), 0);
    EXPECT_EQ(driver.sent, "ab<break>");
    m.driver = nullptr;
    EXPECT_EQ(word("send-break"), 0) << "no port: nothing to break, nothing fails";
}

}  // namespace
}  // namespace wexla::comm
