/*
 * Exercises the spooler fake and the CUPS conversion helpers. FakeSpooler's enum_printers and
 * default_printer answer a call without a buffer with the size needed, refuse a buffer that is too
 * small, and fill one that is large enough. The tests check the sizes, the error codes, and that
 * the string pointers in the records point back into the same buffer. The CupsStatus tests pass
 * printer states and reason lists to cups_status_bits, and destinations built with libcups's
 * option calls to cups_printer_entry and cups_dest_is_connection.
 */
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/spooler/cups_printer.h"
#include "platform/spooler/testing/fake_spooler.h"

namespace varnix::platform {
namespace {

using ::testing::IsNull;

struct AlignedBuffer {
    // Allocates with 8-byte alignment so records can be read in place. A size of 0 still allocates
    // one byte, so data is a real pointer that the destructor can free.
    explicit AlignedBuffer(std::size_t n) : bytes(n), data(static_cast<std::byte*>(::operator new(n ? n : 1, std::align_val_t{8}))) {}
    ~AlignedBuffer() { ::operator delete(data, std::align_val_t{8}); }
    std::size_t bytes;
    std::byte* data;
    const PrinterInfo2W& record(std::size_t i) const {
        // Reads record i at offset i times the record size; std::launder lets the bytes written by
        // the fake be read as a PrinterInfo2W.
        return *std::launder(reinterpret_cast<const PrinterInfo2W*>(data) + i);
    }
    bool holds(const void* p) const {
        const auto* b = static_cast<const std::byte*>(p);
        // True only for addresses in [data, data + bytes), which shows that a text was packed into
        // this buffer.
        return b >= data && b < data + bytes;
    }
};

// One printer with a port, attributes and status, and one whose only text besides its name is an
// empty comment, so an empty but present text can be told from an absent one.
FakeSpooler two_printers() {
    FakeSpooler spooler;
    PrinterEntry a;
    a.printer_name = u"desk";
    a.port_name = u"file:/dev/null";
    a.attributes = printer_attribute::shared;
    a.status = printer_status::paused;
    PrinterEntry b;
    b.printer_name = u"labels";
    b.comment = u"";
    spooler.printers = {a, b};
    return spooler;
}

TEST(SpoolerBuffer, TwoCallProtocolPacksRecordsWithTheirTextsBehindThem) {
    auto spooler = two_printers();
    std::uint32_t needed = 99;
    std::uint32_t returned = 99;

    ASSERT_EQ(spooler.enum_printers(6, nullptr, 2, nullptr, 0, &needed, &returned), Win32Error::insufficient_buffer);
    // The texts count in UTF-16 units with their nul: "desk" 5, "file:/dev/null" 15, "labels" 7
    // and the empty comment 1, at two bytes each.
    EXPECT_EQ(needed, 2 * 136 + 2 * (5 + 15 + 7 + 1));
    EXPECT_EQ(returned, 0u);

    // One byte too few must still be refused, which shows the check compares the buffer with the
    // full size.
    AlignedBuffer short_by_one(needed - 1);
    EXPECT_EQ(spooler.enum_printers(6, nullptr, 2, short_by_one.data, needed - 1, &needed, &returned),
              Win32Error::insufficient_buffer);

    AlignedBuffer buffer(needed);
    ASSERT_EQ(spooler.enum_printers(6, nullptr, 2, buffer.data, needed, &needed, &returned), Win32Error::success);
    ASSERT_EQ(returned, 2u);
    const auto& a = buffer.record(0);
    const auto& b = buffer.record(1);
    // All the texts live in the caller's buffer, behind the records.
    EXPECT_TRUE(buffer.holds(a.printer_name) && buffer.holds(a.port_name) && buffer.holds(b.comment));
    EXPECT_EQ(std::u16string(a.printer_name), u"desk");
    EXPECT_EQ(std::u16string(a.port_name), u"file:/dev/null");
    EXPECT_EQ(std::u16string(b.printer_name), u"labels");
    EXPECT_EQ(std::u16string(b.comment), u"");
    // Fields that have no text come back as null pointers, not as empty strings.
    EXPECT_THAT(a.driver_name, IsNull());
    EXPECT_THAT(a.server_name, IsNull());
    EXPECT_THAT(b.port_name, IsNull());
    EXPECT_EQ(a.attributes, printer_attribute::shared);
    EXPECT_EQ(a.status, printer_status::paused);
    EXPECT_EQ(b.status, 0u);
}

TEST(SpoolerBuffer, NoPrintersSucceedAtOnceWithNothingNeeded) {
    FakeSpooler spooler;
    std::uint32_t needed = 7;
    std::uint32_t returned = 7;
    // With no printers, even the call without a buffer succeeds and reports zero bytes.
    EXPECT_EQ(spooler.enum_printers(6, nullptr, 2, nullptr, 0, &needed, &returned), Win32Error::success);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
}

TEST(SpoolerBuffer, RefusesWhatItDoesNotServe) {
    auto spooler = two_printers();
    std::uint32_t needed = 0;
    std::uint32_t returned = 0;
    // Level 1 is refused. A server name other than empty or null is refused, and so is a null
    // needed pointer. An empty name is treated like null and gets to the size report.
    EXPECT_EQ(spooler.enum_printers(6, nullptr, 1, nullptr, 0, &needed, &returned), Win32Error::invalid_level);
    EXPECT_EQ(spooler.enum_printers(6, u"\\\\other", 2, nullptr, 0, &needed, &returned), Win32Error::invalid_name);
    EXPECT_EQ(spooler.enum_printers(6, nullptr, 2, nullptr, 0, nullptr, &returned), Win32Error::invalid_parameter);
    EXPECT_EQ(spooler.enum_printers(6, u"", 2, nullptr, 0, &needed, &returned), Win32Error::insufficient_buffer);
}

TEST(SpoolerBuffer, DefaultPrinterReportsItsLengthWithTheNulThenTheName) {
    FakeSpooler spooler;
    std::uint32_t units = 0;
    EXPECT_EQ(spooler.default_printer(nullptr, &units), Win32Error::file_not_found);
    EXPECT_EQ(units, 0u);

    spooler.default_name = u"desk";
    ASSERT_EQ(spooler.default_printer(nullptr, &units), Win32Error::insufficient_buffer);
    // Five units: the four of "desk" and its nul.
    ASSERT_EQ(units, 5u);
    std::u16string name(5, u'x');
    std::uint32_t too_few = 4;
    // A count that is too small is raised to the size needed, and the buffer is left untouched.
    EXPECT_EQ(spooler.default_printer(name.data(), &too_few), Win32Error::insufficient_buffer);
    EXPECT_EQ(too_few, 5u);
    EXPECT_EQ(name, u"xxxxx");
    ASSERT_EQ(spooler.default_printer(name.data(), &units), Win32Error::success);
    // The name is written together with its terminating nul.
    EXPECT_EQ(name, std::u16string(u"desk\0", 5));
    EXPECT_EQ(units, 5u);
}

struct ReasonCase {
    int state;
    const char* reasons;
    std::uint32_t bits;
};

TEST(CupsStatus, StateAndReasonsMapToStatusBits) {
    namespace s = printer_status;
    // The cases expect reasons to be matched as whole comma-separated items, with or without an
    // -error, -warning or -report suffix. So "xoffline" and "media-empty-soon" set nothing, empty
    // items are skipped, state 4 adds printing, and state 5 or a paused reason adds paused.
    const std::vector<ReasonCase> cases{
        {3, "none", 0},
        {3, "", 0},
        {4, "none", s::printing},
        {5, "paused", s::paused},
        {3, "paused", s::paused},
        {3, "media-empty-error", s::paper_out},
        {3, "media-needed-report", s::paper_out},
        {3, "media-jam-warning", s::paper_jam},
        {3, "offline-report", s::offline},
        {3, "door-open-error", s::door_open},
        {3, "cover-open", s::door_open},
        {3, "toner-low-report", s::toner_low},
        {3, "marker-supply-low-warning", s::toner_low},
        {3, "toner-empty-error", s::no_toner},
        {3, "marker-supply-empty-error", s::no_toner},
        {3, "output-area-full-warning", s::output_bin_full},
        {4, "media-jam-error,toner-low-report,offline-report", s::printing | s::paper_jam | s::toner_low | s::offline},
        {3, "cups-waiting-for-job-completed", 0},
        {3, "media-empty-soon", 0},
        {3, "xoffline", 0},
        {3, ",,offline,", s::offline},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cups_status_bits(c.state, c.reasons), c.bits) << c.state << " " << c.reasons;
    }
}

// A destination as libcups hands it over, built with libcups's own option calls.
class Dest {
public:
    // cups_dest_t holds non-const char pointers, so the names are cast; the strings are only
    // borrowed and never freed.
    Dest(const char* name, const char* instance) {
        dest_.name = const_cast<char*>(name);
        dest_.instance = const_cast<char*>(instance);
    }
    // Frees only the options, which cupsAddOption allocated.
    ~Dest() { cupsFreeOptions(dest_.num_options, dest_.options); }
    Dest& set(const char* option, const char* value) {
        // cupsAddOption may reallocate the array and returns the new count, so both fields are
        // updated together.
        dest_.num_options = cupsAddOption(option, value, dest_.num_options, &dest_.options);
        return *this;
    }
    const cups_dest_t& get() const { return dest_; }

private:
    cups_dest_t dest_{};
};

TEST(CupsStatus, DestinationBecomesAnEntry) {
    Dest dest("desk", "labels");
    dest.set("printer-state", "5")
        .set("printer-state-reasons", "paused,toner-low-report")
        .set("printer-info", "Caf\xc3\xa9 desk")
        .set("printer-location", "Counter \xff")
        .set("printer-make-and-model", "Generic CUPS-PDF Printer")
        .set("device-uri", "cups-pdf:/")
        .set("printer-is-shared", "true");

    const auto entry = cups_printer_entry(dest.get());

    EXPECT_EQ(entry.printer_name, u"desk/labels");
    EXPECT_EQ(entry.comment, u"Caf\u00e9 desk");
    // Valid UTF-8 bytes come through as their characters, while an ill-formed byte becomes U+FFFD.
    EXPECT_EQ(entry.location, u"Counter \uFFFD");
    EXPECT_EQ(entry.driver_name, u"Generic CUPS-PDF Printer");
    EXPECT_EQ(entry.port_name, u"cups-pdf:/");
    EXPECT_EQ(entry.print_processor, u"");
    // Print processor and datatype are filled with fixed values that no option supplies.
    EXPECT_EQ(entry.datatype, u"raw");
    EXPECT_EQ(entry.attributes, printer_attribute::shared);
    EXPECT_EQ(entry.status, printer_status::paused | printer_status::toner_low);
}

TEST(CupsStatus, DestinationWithoutOptionsHasNoTextsAndNoStatus) {
    Dest dest("bare", nullptr);
    dest.set("printer-is-shared", "false");

    const auto entry = cups_printer_entry(dest.get());

    EXPECT_EQ(entry.printer_name, u"bare");
    EXPECT_FALSE(entry.comment.has_value());
    EXPECT_FALSE(entry.port_name.has_value());
    EXPECT_EQ(entry.attributes, 0u);
    EXPECT_EQ(entry.status, 0u);
    // Without printer-type, a destination does not count as a connection.
    EXPECT_FALSE(cups_dest_is_connection(dest.get()));
    dest.set("printer-type", "8392718");  // remote bit among others
    EXPECT_TRUE(cups_dest_is_connection(dest.get()));
}

}  // namespace
}  // namespace varnix::platform
