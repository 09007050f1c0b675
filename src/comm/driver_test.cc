// Tests of the driver's life and the port variables against a recording driver.
#include "comm/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "comm/comm_state.h"
#include "comm/session_record.h"
#include "comm/terminal.h"
#include "platform/fake/fake_driver.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/engine.h"

namespace wexla::comm {
namespace {

using namespace layout;
using Lines = std::vector<std::string>;

// Checks opening, closing, draining and aborting the port driver, and the copying of port
// variables to and from it, with a fake driver that records its calls as text. Most tests put the
// fixture's driver straight into m.driver, while those about the factory let driver_open call
// m.open_driver. A test then compares three things: the variable cells, the recorded calls and the
// text written to the error output. Waits run on the fake clock, so a stall of ten seconds is
// checked by clock readings.
struct PortVars {
    int baud, cbaud, charlen, stopbit, parity, flow, dtr, rts;
};

// Baud is read unsigned because rates from 32768 to 65535 fill the top bit of the cell: 38400 read
// as signed would be -27136. The other variables are read signed, which lets a negative cbaud
// show.
PortVars vars(const Machine& m) {
    return {m.ds.ucell(kVarBaud), m.var(kVarCbaud), m.var(kVarCharlen), m.var(kVarStopbit),
            m.var(kVarParity),    m.var(kVarFlow),  m.var(kVarDtr),     m.var(kVarRts)};
}

void expect_vars(const Machine& m, PortVars want) {
    PortVars got = vars(m);
    EXPECT_EQ(got.baud, want.baud);
    EXPECT_EQ(got.cbaud, want.cbaud);
    EXPECT_EQ(got.charlen, want.charlen);
    EXPECT_EQ(got.stopbit, want.stopbit);
    EXPECT_EQ(got.parity, want.parity);
    EXPECT_EQ(got.flow, want.flow);
    EXPECT_EQ(got.dtr, want.dtr);
    EXPECT_EQ(got.rts, want.rts);
}

// The machine in t comes first because m refers into it and the driver takes its clock. The
// fixture owns the driver, so a close clears m.driver but leaves the object alive for later
// checks. Inside this namespace the name hides wexla::Driver, which the factories below must
// therefore spell out.
struct Driver : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    fake::FakeDriver driver{&t.clock};
};

// driver_open reads the settings before it writes its defaults; that read brings DTR and RTS into
// the variables, so the apply that follows hands them back unchanged. Without it the open would
// drop DTR here.
TEST_F(Driver, OpenSetsDefaultsKeepingModemLines) {
    driver.line = {2400, 7, 3, 2, 1, true, false};  // DTR on, RTS off
    m.driver = &driver;
    std::vector<uint8_t> before(m.ds.view(0, 0x10000).begin(), m.ds.view(0, 0x10000).end());
    ASSERT_EQ(driver_open(m), 0);
    expect_vars(m, {9600, 0, 8, 1, 0, 2, 1, 0});
    EXPECT_EQ(driver.calls_text(), (Lines{
                                       "settings() = 2400 7 3 2 1 dtr",
                                       "apply(9600 8 1 0 2 dtr)",
                                   }));
    // Beyond the port variables, the open leaves the data space as it was.
    std::vector<uint8_t> after(m.ds.view(0, 0x10000).begin(), m.ds.view(0, 0x10000).end());
    // The two bytes of each port cell are copied back from the earlier picture, so the comparison
    // covers just the rest of the data space.
    for (Addr cell :
         {kVarBaud, kVarCbaud, kVarCharlen, kVarStopbit, kVarParity, kVarFlow, kVarDtr, kVarRts})
        for (Addr a = cell; a < cell + 2; ++a) after[a] = before[a];
    EXPECT_TRUE(after == before);
    EXPECT_NE(m.on_interrupt, nullptr);
    EXPECT_EQ(t.err.text, "");

    driver.calls.clear();
    driver_close(m);
    // With nothing queued the drain returns at once, and the closing event is the one call
    // recorded.
    EXPECT_EQ(driver.calls_text(), (Lines{"closing"}));
    EXPECT_EQ(m.driver, nullptr);
}

// Fails without an error text, so driver_open prints just its own line; refused_port sets a text,
// which is printed before that line.
std::unique_ptr<wexla::Driver> no_port(std::string*, platform::PortReporter) { return nullptr; }
std::unique_ptr<wexla::Driver> refused_port(std::string* error, platform::PortReporter) {
    *error = "tcp:localhost:9: Connection refused";
    return nullptr;
}
platform::PortReporter g_report;  // what the last fake_port was given
std::unique_ptr<wexla::Driver> fake_port(std::string*, platform::PortReporter report) {
    g_report = std::move(report);
    auto d = std::make_unique<fake::FakeDriver>();
    // A rate other than the 9600 default, so the open is seen to replace what the port had.
    d->line.rate = 1200;
    return d;
}

// A failed open returns before port_get and before the handler is set, so the variables keep their
// zeros and on_interrupt stays null. The empty factory in the last case is skipped without a call.
TEST_F(Driver, MissingPortIsReportedAndNothingIsInstalled) {
    struct Case {
        DriverFactory factory;
        const char* err;
    } cases[] = {
        {no_port, "wexla: ZEP not installed\n"},
        {refused_port, "wexla: tcp:localhost:9: Connection refused\nwexla: ZEP not installed\n"},
        {nullptr, "wexla: ZEP not installed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        t.err.text.clear();
        m.open_driver = c.factory;
        EXPECT_EQ(driver_open(m), -1);
        EXPECT_EQ(t.err.text, c.err);
        EXPECT_EQ(m.driver, nullptr);
        EXPECT_EQ(m.on_interrupt, nullptr);
        expect_vars(m, {0, 0, 0, 0, 0, 0, 0, 0});
    }
}

TEST_F(Driver, EventsThePortReportsLaterCarryTheProgramsOwnName) {
    m.progname = "wexla-de";
    m.open_driver = fake_port;
    ASSERT_EQ(driver_open(m), 0);
    // Drops what the open may have written, so that the next check sees the event's line alone.
    t.err.text.clear();
    g_report("port closed: the command ended");
    EXPECT_EQ(t.err.text, "wexla-de: port closed: the command ended\n");
    driver_close(m);
    // The reporter holds a reference to this test's machine, and the global outlives it.
    g_report = nullptr;
}

TEST_F(Driver, FactoryDriverIsOwnedAndReleasedAtClose) {
    m.open_driver = fake_port;
    ASSERT_EQ(driver_open(m), 0);
    ASSERT_NE(m.driver, nullptr);
    EXPECT_EQ(m.driver, m.driver_owner.get());
    expect_vars(m, {9600, 0, 8, 1, 0, 2, 0, 0});
    driver_close(m);
    EXPECT_EQ(m.driver, nullptr);
    EXPECT_EQ(m.driver_owner, nullptr);
}

// The open takes the driver's fault count as its starting point, and later only the increase is
// added to the failures cell. Here that gives 4 + (3 - 2) = 5, then 5 + (5 - 3) = 7, and at the
// close 7 + (6 - 5) = 8.
TEST_F(Driver, FaultsTheFarEndFindsCountAsFailuresAlsoWhileRecording) {
    driver.faults = 2;  // found before the open: not the script's
    m.driver = &driver;
    ASSERT_EQ(driver_open(m), 0);
    // Starting from a value other than 0 shows that faults are added to the failures already
    // counted.
    m.ds.set_cell(kFailures, 4);
    driver.faults = 3;
    EXPECT_EQ(receive_step(m), -1);  // the pump hears of it when nothing more is waiting
    EXPECT_EQ(m.var(kFailures), 5);
    std::string path = fake::temp_path("s.txt");
    ASSERT_EQ(start_recording(m, path), 0);
    driver.feed("x");
    driver.faults = 5;
    EXPECT_EQ(receive_step(m), 'x');
    EXPECT_EQ(receive_step(m), -1);
    EXPECT_EQ(m.var(kFailures), 7);
    // One found at the very end is counted by the close.
    driver.faults = 6;
    driver_close(m);
    EXPECT_EQ(m.var(kFailures), 8);
    std::remove(path.c_str());
}

// The rate asked for by cbaud is cbaud times 100, and it must be strictly greater than baud to
// win; the losing variable is set to 0. With 65535 and 656 it is 65600, so baud becomes 0 and
// 65600 is applied. A negative cbaud is cleared and baud stands.
TEST_F(Driver, RateRule) {
    struct Case {
        int baud, cbaud;  // the variables before setport
        int want_baud, want_cbaud;
        long rate;  // the rate applied; 0 keeps the driver's
    } cases[] = {
        {9600, 1152, 0, 1152, 115200},
        {19200, 96, 19200, 0, 19200},
        {9600, 96, 9600, 0, 9600},  // equal: baud keeps the rate
        {9600, -5, 9600, 0, 9600},
        {65535, 656, 0, 656, 65600},
        {65535, 655, 65535, 0, 65535},  // 65500 is below a baud of 65535
        {0, 0, 0, 0, 0},
        {0, 32767, 0, 32767, 3276700},
    };
    m.driver = &driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.cbaud);
        driver.calls.clear();
        m.ds.set_cell(kVarBaud, c.baud);
        m.ds.set_cell(kVarCbaud, c.cbaud);
        m.ds.set_cell(kVarCharlen, 8);
        port_set(m);
        EXPECT_EQ(m.ds.ucell(kVarBaud), c.want_baud);
        EXPECT_EQ(m.var(kVarCbaud), c.want_cbaud);
        // Comparing the whole list also proves that one port_set makes a single apply call.
        EXPECT_EQ(driver.calls_text(), Lines{"apply(" + std::to_string(c.rate) + " 8 0 0 0)"});
    }
}

TEST_F(Driver, ModemLinesAnyNonZeroIsOnAndReadBackAsOne) {
    m.driver = &driver;
    m.ds.set_cell(kVarDtr, -1);
    m.ds.set_cell(kVarRts, 7);
    port_set(m);
    EXPECT_EQ(driver.calls_text()[0], "apply(0 0 0 0 0 dtr rts)");
    port_get(m);
    EXPECT_EQ(m.var(kVarDtr), 1);
    EXPECT_EQ(m.var(kVarRts), 1);

    // DTR is left at the 1 that port_get wrote, so this shows that one line can go off while the
    // other stays on.
    m.ds.set_cell(kVarRts, 0);
    port_set(m);
    port_get(m);
    EXPECT_EQ(m.var(kVarDtr), 1);
    EXPECT_EQ(m.var(kVarRts), 0);
}

// The division by 100 drops the remainder, so 65536 gives 655. For 10000000 the quotient is
// 100000, and 100000 - 131072 = -31072 is what the signed cell holds.
TEST_F(Driver, GetportPutsARateBeyondSixteenBitsIntoCbaud) {
    struct Case {
        uint32_t rate;
        int want_baud, want_cbaud;
    } cases[] = {
        {115200, 0, 1152},     {65536, 0, 655},
        {10000000, 0, -31072},  // 100000 keeps its low 16 bits
        {38400, 38400, 0},     {65535, 65535, 0},
    };
    m.driver = &driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        driver.line.rate = c.rate;
        // A leftover value, so that an expected cbaud of 0 proves the cell was written.
        m.ds.set_cell(kVarCbaud, 77);
        port_get(m);
        EXPECT_EQ(m.ds.ucell(kVarBaud), c.want_baud);
        EXPECT_EQ(m.var(kVarCbaud), c.want_cbaud);
    }
}

// A rate of 70000 survives the round trip: getport stores baud 0 and cbaud 700, and setport then
// finds 700 * 100 above 0 and applies 70000. Rates beyond 16 bits that are no multiple of 100
// would come back rounded down.
TEST_F(Driver, SetportAndGetportWordsNeverTouchTheStack) {
    m.driver = &driver;
    driver.line.rate = 70000;
    t.poke(0x5000, {t.op(vm::Op::getport), t.op(vm::Op::setport), t.op(vm::Op::exit)});
    EXPECT_EQ(vm::engine(m, 0x5000), 0);
    EXPECT_EQ(m.ds.ucell(kDataDepth), 0);
    EXPECT_EQ(m.var(kVarCbaud), 700);
    EXPECT_EQ(driver.calls_text().back(), "apply(70000 0 0 0 0)");
}

// The word is run through the engine because port_set itself prints nothing. A script that stores
// 115200 in a 16-bit cell gets 115200 - 65536 = 49664, which the message recognises; 49665, one
// higher, stays silent.
TEST_F(Driver, SetportNamesTheRateABaudWrappedFrom) {
    m.driver = &driver;
    struct Case {
        int baud, cbaud;
        std::string said;
    } cases[] = {
        {115200 & 0xFFFF, 0,
         "setport: baud 49664 is 115200 cut to 16 bits; for 115200 bit/s use 1152 cbaud !\n"},
        {921600 & 0xFFFF, 0,
         "setport: baud 4096 is 921600 cut to 16 bits; for 921600 bit/s use 9216 cbaud !\n"},
        {3000000 & 0xFFFF, 0,
         "setport: baud 50880 is 3000000 cut to 16 bits; for 3000000 bit/s use 30000 cbaud !\n"},
        {49664, 1152, ""},  // cbaud holds the rate
        {49665, 0, ""},
        {57600, 0, ""},
        {9600, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        t.err.text.clear();
        driver.calls.clear();
        // Both cells are set anew for each case, since port_set may have cleared either one in the
        // case before.
        m.ds.set_cell(kVarBaud, c.baud);
        m.ds.set_cell(kVarCbaud, c.cbaud);
        t.poke(0x5000, {t.op(vm::Op::setport), t.op(vm::Op::exit)});
        EXPECT_EQ(vm::engine(m, 0x5000), 0);
        EXPECT_EQ(t.err.text, c.said);
        // The value is used as given (cbaud, when it asks for more).
        int rate = c.cbaud * 100 > c.baud ? c.cbaud * 100 : c.baud;
        EXPECT_EQ(driver.calls_text().front(), "apply(" + std::to_string(rate) + " 0 0 0 0)");
    }
}

// The close sends what is still queued: a slow line to the end, a dead one until it has
// taken nothing for a while; the user can stop it, and what is left behind is said. What
// arrives meanwhile is shown.
TEST_F(Driver, CloseSendsTheQueueUntilDoneGoneStoppedOrStalled) {
    static volatile sig_atomic_t flag = 0;
    // For ms_per_byte, 0 stands for a line that takes nothing; for gone_at_ms, -1 means the far
    // end stays. The stall limit counts from the last byte that left: five bytes at 3000 ms take
    // 15000 ms, beyond the limit of 10000, yet nothing is dropped. When the far end goes at 3500
    // ms with 1000 ms a byte, three bytes have left and seven are reported.
    struct Case {
        const char* what;
        size_t queued;
        int64_t ms_per_byte, gone_at_ms;
        const char* keys;  // typed at 2 s
        bool interrupt;    // the quit key or SIGINT, recorded at the start
        bool stopped;
        int64_t min_ms, max_ms;  // how long the close took on the clock
        const char* err;
    } cases[] = {
        {"slow line, 9 s a byte", 4, 9000, -1, "", false, false, 36000, 37000, ""},
        {"dead line", 300, 0, -1, "", false, false, 10000, 10000,
         "wexla: 300 queued bytes dropped: nothing went out for 10 s\n"},
        {"stall after some went out", 5, 3000, -1, "", false, false, 15000, 15000, ""},
        {"far end goes", 10, 1000, 3500, "", false, false, 3500, 4500,
         "wexla: 7 queued bytes dropped: the far end is gone\n"},
        {"Ctrl+C typed", 50, 0, -1, "x\x03", false, true, 2000, 3000,
         "wexla: 50 queued bytes dropped: stopped\n"},
        {"other keys only", 2, 5000, -1, "abc", false, false, 10000, 10000, ""},
        {"quit key", 50, 0, -1, "", true, true, 0, 0, "wexla: 50 queued bytes dropped: stopped\n"},
        {"nothing queued", 0, 0, -1, "", true, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own machine: the dropped bytes are reported once per communication
        // state, and a shared one would silence later cases.
        fake::TestMachine tm;
        fake::FakeDriver d{&tm.clock};
        tm.m.driver = &d;
        tm.m.ds.set_cell(kVarConsole, 1);
        std::string log = fake::temp_path("drain.log");
        ASSERT_EQ(comm_state(tm.m).log.open(tm.m.files, log), 0);
        d.feed("received meanwhile");
        d.queue_unsent(c.queued, c.ms_per_byte, c.gone_at_ms);
        tm.console.type_after(2000, c.keys);
        flag = c.interrupt ? 1 : 0;
        tm.m.interrupt = &flag;
        int64_t start = tm.clock.monotonic_ms();
        EXPECT_EQ(drain_send_queue(tm.m), c.stopped);
        int64_t took = tm.clock.monotonic_ms() - start;
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        EXPECT_EQ(tm.err.text, c.err);
        // The pump runs before the keys and the interrupt flag are looked at, so the text is shown
        // even when the quit key ends the drain on its first pass. With an empty queue the drain
        // returns before pumping or waiting, and the flag set in that case does not count as a
        // stop.
        if (c.queued > 0) {
            EXPECT_EQ(d.inbound_left(), 0u);  // taken, not left to spin on
            EXPECT_EQ(tm.out.text, "received meanwhile");
            // The log is closed before the file is read, so that gathered text has been written
            // out.
            close_log(tm.m);
            EXPECT_EQ(fake::read_file(log), "received meanwhile");
        } else {
            EXPECT_EQ(tm.waiter.waits, 0);
        }
        comm_state(tm.m).log.close();
        std::remove(log.c_str());
    }
}

TEST_F(Driver, CloseWaitsForTheQueueBeforeReleasingTheDriver) {
    driver.queue_unsent(3, 100);
    m.driver = &driver;
    ASSERT_EQ(driver_open(m), 0);
    EXPECT_FALSE(driver_close(m));
    // Three bytes at 100 ms each need 300 ms on the fake clock.
    EXPECT_GE(t.clock.monotonic_ms(), 300);
    EXPECT_EQ(driver.status().queued, 0u);
    EXPECT_EQ(t.err.text, "");
    EXPECT_EQ(m.driver, nullptr);
}

// Writes straight to the process's standard error, which the death test inspects.
struct StderrOutput : Output {
    void write_bytes(const void* data, size_t n) override { std::fwrite(data, 1, n, stderr); }
};

// Says on standard error when the program lets it go.
struct TellingDriver : fake::FakeDriver {
    // driver_close sends this event after the drain, so the line on standard error proves that the
    // abort went through the close before exiting.
    void on_ready(unsigned events) override {
        if (events & Readiness::kClosing) std::fputs("driver closing\n", stderr);
    }
};

TEST_F(Driver, InterruptAfterOpenAbortsWithCodeThree) {
    // In this style the child process runs the test again from its start, so the whole setup above
    // the exit check is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TellingDriver telling;
    StderrOutput err;
    // Text kept in the child's memory would be lost to the parent, so the machine's messages must
    // go to the real standard error.
    m.err = &err;
    m.driver = &telling;
    ASSERT_EQ(driver_open(m), 0);
    static volatile sig_atomic_t flag = 1;
    m.interrupt = &flag;
    // The pattern is anchored at both ends: the abort message comes first, the driver's closing
    // second, and nothing else may be printed. No bytes are queued, so no report of dropped ones
    // appears.
    EXPECT_EXIT(m.check_interrupt(), testing::ExitedWithCode(3),
                "^wexla: \\^C abort\\.\\.\\.\ndriver closing\n$");
}

}  // namespace
}  // namespace wexla::comm
