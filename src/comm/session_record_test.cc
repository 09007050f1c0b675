// Tests of recording: the events and their times, every byte, bytes seen before they are
// taken, the break and the end, and the file that is put in place only at the end.
#include "comm/session_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "comm/comm_state.h"
#include "comm/terminal.h"
#include "platform/fake/fake_driver.h"
#include "platform/posix/posix_files.h"
#include "platform/session_file.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/layout.h"
#include "vm/stack.h"

namespace wexla::comm {
namespace {

constexpr Addr kText = 0x7000;

struct Record : ::testing::Test {
    Record() {
        t.m.driver = &d;
        t.files.disk = &disk;  // the file is put in place as the program does it
        t.files.environment["WEXLA_PORT"] = "exec:sh host.sh";
        d.line = {2400, 7, 1, 2, 0, true, false};
    }
    /// Runs a word's instruction with the string text at kText on the stack.
    void op_with_text(vm::Op op, const std::string& text) {
        t.m.ds.store_string(kText, text);
        vm::data_push(t.m, static_cast<Cell>(kText));
        EXPECT_EQ(t.run_op(op), 0);
    }
    void send(const std::string& bytes) { op_with_text(vm::Op::send, bytes); }
    std::string receive_all() {
        std::string got;
        for (int c; (c = receive_step(t.m)) >= 0;) got += static_cast<char>(c);
        return got;
    }
    /// The event lines of a session file, without its comments and header.
    static std::string events_of(const std::string& file) {
        std::string out;
        size_t pos = file.find("\nwexla-session 1 ");
        pos = file.find('\n', pos + 1);
        return file.substr(pos + 1);
    }

    posix::PosixFiles disk;
    fake::TestMachine t;
    fake::FakeDriver d{&t.clock};
    std::string path = fake::temp_path("s.txt");
};

TEST_F(Record, WritesEventsOfOneDirectionWithTheirTimesAndTheEnd) {
    d.feed("\r\nWelcome\r\nlogin: ");
    op_with_text(vm::Op::record, path);
    EXPECT_NE(comm_state(t.m).recorder, nullptr);
    EXPECT_EQ(t.m.driver, &d);  // a tap: the driver stays where it was
    t.clock.advance_ms(1250);
    EXPECT_EQ(receive_all(), "\r\nWelcome\r\nlogin: ");
    t.clock.advance_ms(500);
    send("guest\rpass\r\n");
    vm::data_push(t.m, 7);
    t.run_op(vm::Op::csend);
    t.clock.advance_ms(10);
    send_break(t.m);
    d.feed("ab");
    receive_all();
    t.clock.advance_ms(51);  // a pause ends an event
    d.feed("cd");
    receive_all();
    d.feed(std::string(70, 'x'));
    receive_all();
    d.hang_up();
    t.clock.advance_ms(1000);
    receive_all();  // finds the far end gone: the end is written now
    t.clock.advance_ms(5000);
    send("late");
    EXPECT_EQ(d.sent, "guest\rpass\r\n\a<break>late");  // every call still reaches the driver
    EXPECT_EQ(d.calls_text().back(), "send_break()");
    EXPECT_EQ(t.run_op(vm::Op::end_record), 0);
    EXPECT_EQ(t.m.driver, &d);
    EXPECT_EQ(comm_state(t.m).recorder, nullptr);

    std::string file = fake::read_file(path);
    EXPECT_NE(file.find("\nwexla-session 1 port=\"exec:sh host.sh\" baud=2400 charlen=7 stopbit=1 "
                        "parity=2 flow=0 dtr=1 rts=0 maxgap=100\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(events_of(file),
              "1.250 recv \"\\r\\n\"\n"
              "1.250 recv \"Welcome\\r\\n\"\n"
              "1.250 recv \"login: \"\n"
              "1.750 send \"guest\\r\"\n"
              "1.750 send \"pass\\r\\n\"\n"
              "1.750 send \"\\007\"\n"
              "1.760 break\n"
              "1.760 recv \"ab\"\n"
              "1.811 recv \"cd" +
                  std::string(62, 'x') + "\"\n" + "1.811 recv \"xxxxxxxx\"\n" + "2.811 end\n");
    platform::Session s;
    std::string error;
    EXPECT_TRUE(platform::parse_session(file, &s, &error)) << error;
}

TEST_F(Record, EveryByteValueGoesInBothWays) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    d.feed(all);
    op_with_text(vm::Op::record, path);
    ASSERT_EQ(pump(t.m, 256).taken, 256u);
    for (char c : all) send_byte(t.m, static_cast<uint8_t>(c));
    end_recording(t.m);
    platform::Session s;
    std::string error;
    ASSERT_TRUE(platform::parse_session(fake::read_file(path), &s, &error)) << error;
    std::string recv, sent;
    for (const platform::SessionEvent& e : s.events) {
        if (e.kind == platform::SessionEvent::Kind::Recv) recv += e.bytes;
        if (e.kind == platform::SessionEvent::Kind::Send) sent += e.bytes;
    }
    EXPECT_EQ(recv, all);
    EXPECT_EQ(sent, all);
}

TEST_F(Record, BytesLentAreRecordedWhenFirstSeenAndOnce) {
    // A wait takes "login:" and leaves the space; the answer goes out before the space is
    // taken, but the far end said the space first.
    d.feed("login: ");
    op_with_text(vm::Op::record, path);
    ASSERT_EQ(pump(t.m, 6).taken, 6u);  // lent all seven, took six
    send("guest\r");
    EXPECT_EQ(receive_step(t.m), ' ');
    d.feed("guest\r\n");
    EXPECT_EQ(receive_all(), "guest\r\n");
    end_recording(t.m);
    EXPECT_EQ(events_of(fake::read_file(path)),
              "0.000 recv \"login: \"\n0.000 send \"guest\\r\"\n0.000 recv \"guest\\r\\n\"\n"
              "0.000 end\n");
}

TEST_F(Record, TheFileIsPrivateAndReplacesTheOldOneOnlyAtTheEnd) {
    fake::write_file(path, "the old recording\n");
    chmod(path.c_str(), 0644);
    op_with_text(vm::Op::record, path);
    send("x");
    EXPECT_EQ(fake::read_file(path), "the old recording\n");
    // A second record ends the first recording.
    std::string second = fake::temp_path("second.txt");
    op_with_text(vm::Op::record, second);
    EXPECT_NE(fake::read_file(path).find("0.000 send \"x\"\n0.000 end\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The end of the program ends the recording too.
    send("y");
    driver_close(t.m);
    EXPECT_NE(fake::read_file(second).find("0.000 send \"y\"\n0.000 end\n"), std::string::npos);
    EXPECT_EQ(t.err.text, "");
}

TEST_F(Record, AFileThatCannotBeMadeOrPutInPlaceIsSaid) {
    op_with_text(vm::Op::record, "/nonexistent-dir/s.txt");
    EXPECT_EQ(t.out.text + t.err.text,
              "record: /nonexistent-dir/s.txt: No such file or directory\n");
    EXPECT_EQ(t.m.driver, &d);  // nothing records
    t.err.text.clear();
    t.out.text.clear();

    fake::write_file(path, "kept\n");
    op_with_text(vm::Op::record, path);
    t.files.refused.insert(path);  // the move fails
    EXPECT_EQ(t.run_op(vm::Op::end_record), 0);
    EXPECT_EQ(t.out.text + t.err.text, "record: " + path + ": Permission denied\n");
    EXPECT_EQ(fake::read_file(path), "kept\n");
    EXPECT_EQ(t.m.driver, &d);
    EXPECT_EQ(t.run_op(vm::Op::end_record), 0);  // nothing more to end
}

// A password read without echo is sent as a secret, in the event that holds it; what is typed
// or sent while echo is off is secret too. Everything else is as it was.
TEST_F(Record, WhatHoldsAPasswordLineIsMarkedSecret) {
    op_with_text(vm::Op::record, path);
    t.console.type("hunter2\r");
    t.m.ds.set_cell(layout::kVarEchomode, 0);
    EXPECT_EQ(t.run_op(vm::Op::inputs), 0);
    EXPECT_EQ(t.m.ds.c_string(static_cast<Addr>(vm::data_pop(t.m))), "hunter2");
    t.m.ds.set_cell(layout::kVarEchomode, 1);  // as a script puts it back before it sends
    send("guest\r");                           // asked for before the user name went
    send("hunter2\r\n");
    send("ls\r");
    // A line read with echo on opens no secret.
    t.console.type("visible\r");
    EXPECT_EQ(t.run_op(vm::Op::inputs), 0);
    vm::data_pop(t.m);
    send("visible\r");
    t.m.ds.set_cell(layout::kVarEchomode, 0);
    send_byte(t.m, 'k');  // a key typed while nothing is echoed
    t.m.ds.set_cell(layout::kVarEchomode, 1);
    send_byte(t.m, '\r');
    end_recording(t.m);
    std::string file = fake::read_file(path);
    // A secret goes in as its length and a salted check, never as its bytes.
    EXPECT_EQ(file.find("hunter"), std::string::npos) << file;
    platform::Session s;
    std::string error;
    ASSERT_TRUE(platform::parse_session(file, &s, &error)) << error;
    ASSERT_EQ(s.events.size(), 7u);
    const char* sent[] = {"guest\r", nullptr, "ls\r", "visible\r", nullptr, "\r"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.events[i].kind, platform::SessionEvent::Kind::Send);
        EXPECT_EQ(s.events[i].secret, sent[i] == nullptr);
        if (sent[i]) {
            EXPECT_EQ(s.events[i].bytes, sent[i]);
        }
    }
    const platform::SessionEvent::Check& pw = s.events[1].check;
    EXPECT_EQ(pw.length, 9u);
    EXPECT_EQ(pw.rounds, platform::kSecretRounds);
    EXPECT_TRUE(platform::secret_matches(pw, "hunter2\r\n"));
    EXPECT_FALSE(platform::secret_matches(pw, "hunter2\r\x0b"));
    EXPECT_TRUE(platform::secret_matches(s.events[4].check, "k"));
    // Each check has a salt of its own.
    EXPECT_NE(pw.salt, s.events[4].check.salt);
}

// What is recorded reaches the file whenever the program blocks, the event still being
// gathered too, and at least every second while it does not: a program killed at once leaves
// all of it but the last moments.
TEST_F(Record, TheNewFileHoldsWhatCameEachTimeTheProgramBlocks) {
    op_with_text(vm::Op::record, path);
    std::string made = path + ".new";  // where the test double of the files makes it
    t.files.disk = nullptr;
    end_recording(t.m);
    op_with_text(vm::Op::record, path);
    auto events_now = [&] { return events_of(fake::read_file(made)); };
    d.feed("log");
    receive_all();
    t.m.before_block();
    EXPECT_EQ(events_now(), "0.000 recv \"log\"\n");
    t.clock.advance_ms(10);
    d.feed("in: ");
    receive_all();
    t.m.before_block();  // the same event, longer, over its first copy
    EXPECT_EQ(events_now(), "0.000 recv \"login: \"\n");
    t.clock.advance_ms(10);
    send("guest\r");
    t.m.before_block();
    EXPECT_EQ(events_now(), "0.000 recv \"login: \"\n0.020 send \"guest\\r\"\n");
    // Never blocking: written out once a second has passed since the last time.
    for (int i = 0; i < 3; ++i) {
        t.clock.advance_ms(400);
        send("x\r");
    }
    // The last one still waits for its end (a CR may yet be followed by a LF).
    EXPECT_EQ(events_now(),
              "0.000 recv \"login: \"\n0.020 send \"guest\\r\"\n0.420 send \"x\\r\"\n"
              "0.820 send \"x\\r\"\n");
    end_recording(t.m);
    EXPECT_EQ(events_of(fake::read_file(path)),
              "0.000 recv \"login: \"\n0.020 send \"guest\\r\"\n0.420 send \"x\\r\"\n"
              "0.820 send \"x\\r\"\n1.220 send \"x\\r\"\n1.220 end\n");
}

}  // namespace
}  // namespace wexla::comm
