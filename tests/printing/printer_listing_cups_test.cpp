/*
 * Checks the printer listing and linux_spooler against a private CUPS daemon located through three
 * environment variables. The suite setup creates two queues once: "desk", a shared default PDF
 * queue with description and location, and "desk-labels", a paused file queue. The tests read them
 * back through enumerate_printers and through the Win32-style two-call enum_printers and
 * default_printer. They also point libcups at a missing socket and at a second, empty daemon to
 * check the unavailable and empty cases.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/spooler/linux_spooler.h"
#include "printing/printer_listing.h"

namespace varnix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each embedded quote becomes '\'' (close, escaped quote, reopen); for example, it's becomes
// 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs the private daemon's script on the daemon this test was started under.
void cupsd(const std::string& args) {
    // Output is discarded, so only the exit status reports failure.
    const std::string command = shell_quoted(std::getenv("VARNIX_PRIVATE_CUPSD")) + " " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class CupsListing : public ::testing::Test {
protected:
    // All three variables are needed: the script, the directory used for extra sockets, and the
    // server libcups talks to.
    static bool private_daemon() {
        return std::getenv("VARNIX_PRIVATE_CUPSD") != nullptr && std::getenv("VARNIX_CUPSD_DIR") != nullptr &&
               std::getenv("CUPS_SERVER") != nullptr;
    }

    // Runs once for the suite. Without the daemon it returns quietly and each test's SetUp fails
    // instead.
    static void SetUpTestSuite() {
        if (!private_daemon()) {
            return;
        }
        cupsd("add-pdf desk");
        cupsd("set desk -D 'Front desk' -L 'Counter 1' -o printer-is-shared=true");
        cupsd("add-file desk-labels /dev/null");
        cupsd("pause desk-labels");
        cupsd("default desk");
    }

    void SetUp() override {
        if (!private_daemon()) {
            GTEST_FAIL() << "run me under tests/support/private-cupsd run";
        }
    }
};

// Records follow the daemon's order. The paused queue maps to needs_attention and its reasons show
// "paused".
TEST_F(CupsListing, ListsBothQueuesWithDefaultAndStoppedOne) {
    const auto records = enumerate_printers();

    ASSERT_EQ(records.size(), 2u);
    const auto& desk = records[0];
    EXPECT_EQ(desk.name, "desk");
    EXPECT_EQ(desk.name_copy, "desk");
    EXPECT_TRUE(desk.is_default);
    EXPECT_TRUE(desk.is_shared);
    EXPECT_EQ(desk.driver_name, "Generic CUPS-PDF Printer (no options)");
    EXPECT_EQ(desk.port_name, "cups-pdf:/");
    EXPECT_EQ(desk.description, "Front desk");
    EXPECT_EQ(desk.location, "Counter 1");
    EXPECT_EQ(desk.print_processor, "");
    EXPECT_EQ(desk.data_type, "raw");
    EXPECT_THAT(desk.status_reasons, ElementsAre("none"));
    EXPECT_EQ(desk.state, PrinterState::ready);

    const auto& labels = records[1];
    EXPECT_EQ(labels.name, "desk-labels");
    EXPECT_FALSE(labels.is_default);
    EXPECT_FALSE(labels.is_shared);
    EXPECT_EQ(labels.port_name, "file:/dev/null");
    EXPECT_THAT(labels.status_reasons, ElementsAre("paused"));
    EXPECT_EQ(labels.state, PrinterState::needs_attention);

    EXPECT_THAT(printer_names(records), ElementsAre("desk", "desk-labels"));
}

// The first call passes no buffer and size 0, and must report insufficient_buffer with the size it
// needs. That exceeds two bare structs because the strings are stored alongside them.
TEST_F(CupsListing, SpoolerAnswersTheTwoCallProtocols) {
    auto& spooler = platform::linux_spooler();
    std::uint32_t needed = 0;
    std::uint32_t returned = 0;
    ASSERT_EQ(spooler.enum_printers(6, nullptr, 2, nullptr, 0, &needed, &returned),
              platform::Win32Error::insufficient_buffer);
    EXPECT_GT(needed, 2 * sizeof(platform::PrinterInfo2W));

    std::uint32_t only_connections = 0;
    // Asking for connections only succeeds with nothing needed.
    EXPECT_EQ(spooler.enum_printers(platform::printer_enum::connections, nullptr, 2, nullptr, 0, &only_connections,
                                    &returned),
              platform::Win32Error::success);
    EXPECT_EQ(only_connections, 0u);

    std::uint32_t units = 0;
    // Five units is "desk" plus its terminator.
    ASSERT_EQ(spooler.default_printer(nullptr, &units), platform::Win32Error::insufficient_buffer);
    EXPECT_EQ(units, 5u);
}

// Points this process's libcups at another server for the life of the object.
class OtherServer {
public:
    // Passing null back restores libcups' default server choice.
    explicit OtherServer(const std::string& socket) { cupsSetServer(socket.c_str()); }
    ~OtherServer() { cupsSetServer(nullptr); }
};

// needed and returned start at 1 to prove the failing call writes 0.
TEST_F(CupsListing, UnreachableServerGivesAnEmptyList) {
    OtherServer gone(std::string(std::getenv("VARNIX_CUPSD_DIR")) + "/no-such.sock");

    EXPECT_THAT(enumerate_printers(), IsEmpty());
    std::uint32_t needed = 1;
    std::uint32_t returned = 1;
    EXPECT_EQ(platform::linux_spooler().enum_printers(6, nullptr, 2, nullptr, 0, &needed, &returned),
              platform::Win32Error::rpc_server_unavailable);
    EXPECT_EQ(needed, 0u);
    std::uint32_t units = 0;
    EXPECT_EQ(platform::linux_spooler().default_printer(nullptr, &units),
              platform::Win32Error::rpc_server_unavailable);
}

// stop_empty is declared before empty, so empty is destroyed first. libcups is therefore pointed
// away before the empty daemon is stopped.
TEST_F(CupsListing, ServerWithoutQueuesHasNothingAndNoDefault) {
    const std::string empty_dir = std::string(std::getenv("VARNIX_CUPSD_DIR")) + "/empty";
    cupsd("-d " + shell_quoted(empty_dir) + " start");
    struct stop {
        std::string dir;
        ~stop() { cupsd("-d " + shell_quoted(dir) + " stop"); }
    } stop_empty{empty_dir};
    OtherServer empty(empty_dir + "/cups.sock");

    std::uint32_t needed = 1;
    std::uint32_t returned = 1;
    EXPECT_EQ(platform::linux_spooler().enum_printers(6, nullptr, 2, nullptr, 0, &needed, &returned),
              platform::Win32Error::success);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
    std::uint32_t units = 0;
    // A daemon without queues has no default, which is reported as file_not_found rather than as
    // an empty name.
    EXPECT_EQ(platform::linux_spooler().default_printer(nullptr, &units), platform::Win32Error::file_not_found);
    EXPECT_THAT(enumerate_printers(), IsEmpty());
}

}  // namespace
}  // namespace varnix
