/*
 * Tests the printer listing against a FakeSpooler whose printers, default name, errors, and hooks
 * between the two calls of each query are set per test. enumerate_printers turns each entry into a
 * PrinterRecord: UTF-16 text through wide_to_string, the status word into reasons and state,
 * attributes into is_shared, and is_default from comparing names with the spooler's default.
 * printer_names and installed_printer_names are checked against that listing. CountingSource
 * checks the order in which build_printer_record reads a source.
 */
#include "printing/printer_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/spooler/testing/fake_spooler.h"

namespace varnix {
namespace {

using platform::FakeSpooler;
using platform::PrinterEntry;
using platform::Win32Error;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only name and status are set; the other text fields stay null to exercise null handling.
PrinterEntry named(std::u16string name, std::uint32_t status = 0) {
    PrinterEntry entry;
    entry.printer_name = std::move(name);
    entry.status = status;
    return entry;
}

FakeSpooler with_printers(std::vector<PrinterEntry> printers, std::optional<std::u16string> default_name = {}) {
    FakeSpooler spooler;
    spooler.printers = std::move(printers);
    spooler.default_name = std::move(default_name);
    return spooler;
}

// Flags come back in record order, so a result reads position by position against the printers
// list.
std::vector<bool> defaults_of(const std::vector<PrinterRecord>& records) {
    std::vector<bool> flags;
    for (const auto& r : records) {
        flags.push_back(r.is_default);
    }
    return flags;
}

struct StatusCase {
    std::uint32_t status;
    std::vector<std::string> reasons;
    PrinterState state;
};

// Reasons follow the table's order, not bit order. Offline and pending deletion make the state
// unavailable whatever else is set. A word with no named reason, such as 0x2000000, still lists
// "none".
TEST(PrinterListing, StatusWordGivesReasonsInTableOrderAndState) {
    const std::vector<StatusCase> cases{
        {0x0, {"none"}, PrinterState::ready},
        {0x401, {"paused", "printing"}, PrinterState::printing},
        {0x80, {"offline"}, PrinterState::unavailable},
        {0x1000, {"not_available"}, PrinterState::unavailable},
        {0x4001, {"paused", "processing"}, PrinterState::ready},
        {0x200, {"busy"}, PrinterState::other},
        {0x2000000, {"none"}, PrinterState::other},
        // Offline or pending deletion wins over everything else.
        {0x480, {"offline", "printing"}, PrinterState::unavailable},
        {0x4004, {"pending_deletion", "processing"}, PrinterState::unavailable},
        {0x100, {"io_active"}, PrinterState::ready},
        {0x18, {"paper_jam", "paper_out"}, PrinterState::needs_attention},
        {0x400000, {"door_open"}, PrinterState::unavailable},
        {0x20000, {"toner_low"}, PrinterState::other},
        {0x1000040, {"paper_problem", "power_save"}, PrinterState::other},
    };
    for (const auto& c : cases) {
        auto spooler = with_printers({named(u"p", c.status)});
        const auto records = enumerate_printers(spooler);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].status_reasons, c.reasons) << std::hex << c.status;
        EXPECT_EQ(records[0].state, c.state) << std::hex << c.status;
    }
}

// The raw reason list for 0 is empty; "none" is added only when a record is built.
TEST(PrinterListing, EveryNamedBitIsReportedOnceAndReadyNever) {
    const auto reasons = printer_status_reasons(0xFFFFFFFF);
    ASSERT_EQ(reasons.size(), 25u);
    EXPECT_EQ(reasons.front(), "paused");
    EXPECT_EQ(reasons.back(), "power_save");
    EXPECT_THAT(printer_status_reasons(0), IsEmpty());
}

// empty_text is empty whatever the entry holds.
TEST(PrinterListing, RecordTakesEachFieldFromItsMember) {
    PrinterEntry entry;
    entry.printer_name = u"Front Desk";
    entry.driver_name = u"Generic PDF";
    entry.port_name = u"cups-pdf:/";
    entry.print_processor = u"proc";
    entry.datatype = u"raw";
    entry.comment = u"by the till";
    entry.location = u"Counter 2";
    entry.attributes = platform::printer_attribute::shared;
    auto spooler = with_printers({entry});

    const auto records = enumerate_printers(spooler);

    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.name, "Front Desk");
    EXPECT_EQ(r.name_copy, "Front Desk");
    EXPECT_EQ(r.driver_name, "Generic PDF");
    EXPECT_EQ(r.empty_text, "");
    EXPECT_EQ(r.port_name, "cups-pdf:/");
    EXPECT_EQ(r.print_processor, "proc");
    EXPECT_EQ(r.data_type, "raw");
    EXPECT_EQ(r.description, "by the till");
    EXPECT_EQ(r.location, "Counter 2");
    EXPECT_TRUE(r.is_shared);
}

// 0xFFFFFFF7 sets every bit except 0x8 and is not shared; 0x8 alone is.
TEST(PrinterListing, SharedIsBitEightOfAttributesAlone) {
    auto lone = named(u"lone");
    lone.attributes = 0xFFFFFFF7;
    auto shared = named(u"shared");
    shared.attributes = 0x8;
    auto spooler = with_printers({lone, shared});

    const auto records = enumerate_printers(spooler);

    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].is_shared);
    EXPECT_TRUE(records[1].is_shared);
}

// A null name drops the entry, while an empty name is kept as a record with name "".
TEST(PrinterListing, NullNameSkipsTheEntryAndOtherNullsGiveEmptyTexts) {
    PrinterEntry nameless;
    nameless.driver_name = u"ghost";
    PrinterEntry bare = named(u"bare");
    auto spooler = with_printers({nameless, bare, named(u"")});

    const auto records = enumerate_printers(spooler);

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "bare");
    EXPECT_EQ(records[0].driver_name, "");
    EXPECT_EQ(records[0].port_name, "");
    EXPECT_EQ(records[0].description, "");
    EXPECT_EQ(records[0].data_type, "");
    EXPECT_EQ(printer_names(records), (std::vector<std::string>{"bare", ""}));
}

TEST(PrinterListing, NamesKeepTheSpoolersOrderAndDuplicates) {
    // No sorting or removal of duplicates is done, and backslashes pass through unchanged.
    auto spooler = with_printers({named(u"zeta"), named(u"\\\\server\\alpha"), named(u"zeta"), named(u"beta")});
    EXPECT_THAT(printer_names(enumerate_printers(spooler)), ElementsAre("zeta", "\\\\server\\alpha", "zeta", "beta"));
}

// This holds also when nameless entries are skipped, and when a default is set but no printers
// exist.
TEST(PrinterListing, InstalledNamesAreTheNamesOfTheListing) {
    PrinterEntry nameless;
    for (auto spooler : {with_printers({named(u"zeta"), nameless, named(u"\\\\server\\alpha"), named(u""), named(u"zeta")}),
                         with_printers({}, u"gone")})
        EXPECT_EQ(installed_printer_names(spooler), printer_names(enumerate_printers(spooler)));
}

TEST(PrinterListing, NoPrintersGiveAnEmptyList) {
    auto spooler = with_printers({}, u"gone");
    const auto records = enumerate_printers(spooler);
    EXPECT_THAT(records, IsEmpty());
    EXPECT_THAT(printer_names(records), IsEmpty());
}

// The match is whole and case-sensitive. A prefix or a longer name never matches, and an empty
// default marks nothing.
TEST(PrinterListing, DefaultIsTheWholeNameExactly) {
    const std::vector<PrinterEntry> printers{named(u"Front"), named(u"Front Desk"), named(u"front"), named(u"Fron")};
    const std::vector<std::pair<std::u16string, std::vector<bool>>> cases{
        {u"Front", {true, false, false, false}},
        {u"Front Desk", {false, true, false, false}},
        {u"Frontier", {false, false, false, false}},
        {u"", {false, false, false, false}},
    };
    for (const auto& [default_name, expected] : cases) {
        auto spooler = with_printers(printers, default_name);
        EXPECT_EQ(defaults_of(enumerate_printers(spooler)), expected) << wide_to_string(default_name.c_str());
    }
}

// A failing default query is treated the same as having no default.
TEST(PrinterListing, NoDefaultOrAFailingQueryMarksNoPrinter) {
    auto none = with_printers({named(u"a"), named(u"b")});
    EXPECT_EQ(defaults_of(enumerate_printers(none)), (std::vector<bool>{false, false}));

    auto failing = with_printers({named(u"a"), named(u"b")}, u"a");
    failing.default_error = Win32Error::rpc_server_unavailable;
    EXPECT_EQ(defaults_of(enumerate_printers(failing)), (std::vector<bool>{false, false}));
}

TEST(PrinterListing, DefaultRenamedBetweenItsTwoQueriesCountsAsFailed) {
    auto spooler = with_printers({named(u"a"), named(u"a-long")}, u"a");
    // The hook fires only while the default is still "a", so the rename happens once, between the
    // size query and the read.
    spooler.between_default_queries = [](FakeSpooler& s) {
        if (s.default_name == u"a") {
            s.default_name = u"a-long";
        }
    };
    const auto records = enumerate_printers(spooler);
    // The first entry's second query meets a name too long for its buffer; the second entry
    // asks afresh and sees the new default.
    EXPECT_EQ(defaults_of(records), (std::vector<bool>{false, true}));
}

// One failed enumeration ends the listing; it is not retried.
TEST(PrinterListing, FailedEnumerationGivesAnEmptyListWithoutRetrying) {
    auto unreachable = with_printers({named(u"a")});
    unreachable.enum_error = Win32Error::rpc_server_unavailable;
    EXPECT_THAT(enumerate_printers(unreachable), IsEmpty());
    EXPECT_EQ(unreachable.enum_calls, 1);

    // The list grows between the size query and the fill, so the second call fails and the listing
    // is empty after exactly two calls.
    auto growing = with_printers({named(u"a")});
    growing.between_enum_calls = [](FakeSpooler& s) { s.printers.push_back(named(u"added meanwhile")); };
    EXPECT_THAT(enumerate_printers(growing), IsEmpty());
    EXPECT_EQ(growing.enum_calls, 2);
}

// A buffer sized for two entries still holds the one that remains.
TEST(PrinterListing, BufferShrinkingBetweenCallsStillFits) {
    auto spooler = with_printers({named(u"a"), named(u"b")});
    spooler.between_enum_calls = [](FakeSpooler& s) { s.printers.pop_back(); };
    EXPECT_THAT(printer_names(enumerate_printers(spooler)), ElementsAre("a"));
}

// Each unpaired surrogate becomes U+FFFD (EF BF BD), whether it is a high surrogate at the end, a
// high surrogate before a non-surrogate, or a lone low surrogate. A low surrogate followed by a
// high one gives two replacements.
TEST(WideToString, DecodesUtf16AndReplacesUnpairedSurrogates) {
    const std::vector<std::pair<std::u16string, std::string>> cases{
        {u"", ""},
        {u"Caf\u00e9 \u6587", "Caf\xc3\xa9 \xe6\x96\x87"},
        {u"\U0001F5A8", "\xf0\x9f\x96\xa8"},
        {std::u16string{u'a', char16_t(0xD83D)}, "a\xef\xbf\xbd"},
        {std::u16string{char16_t(0xD83D), u'b'}, "\xef\xbf\xbd" "b"},
        {std::u16string{char16_t(0xDDA8), u'c'}, "\xef\xbf\xbd" "c"},
        {std::u16string{char16_t(0xDDA8), char16_t(0xD83D)}, "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [wide, utf8] : cases) {
        EXPECT_EQ(wide_to_string(wide.c_str()), utf8);
    }
    // A null pointer gives an empty string, and decoding stops at the first NUL.
    EXPECT_EQ(wide_to_string(nullptr), "");
    EXPECT_EQ(wide_to_string(u"stop\0here"), "stop");
}

TEST(WideToString, HasNoLengthLimit) {
    const std::u16string long_name(100000, u'x');
    EXPECT_EQ(wide_to_string(long_name.c_str()), std::string(100000, 'x'));
}

// The default still matches the entry even though both names hold a lone surrogate, and the record
// shows the replacement character.
TEST(PrinterListing, UnpairedSurrogateInANameSurvivesToTheRecord) {
    auto spooler = with_printers({named(std::u16string{u'P', char16_t(0xD800)})}, std::u16string{u'P', char16_t(0xD800)});
    const auto records = enumerate_printers(spooler);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "P\xef\xbf\xbd");
    EXPECT_EQ(records[0].name_copy, records[0].name);
    EXPECT_TRUE(records[0].is_default);
}

// Records which slots the builder reads, in which order.
class CountingSource final : public PrinterInfoSource {
public:
    // Mutable because every getter is const yet must record the slot it served.
    mutable std::vector<int> slots;
    std::string name() const override { return text(0, "n"); }
    bool is_default() const override { return flag(1, true); }
    std::string name_copy() const override { return text(2, "n"); }
    std::string driver_name() const override { return text(3, "d"); }
    bool is_shared() const override { return flag(4, false); }
    std::string empty_text() const override { return text(5, ""); }
    std::string location() const override { return text(6, "l"); }
    std::uint32_t status() const override {
        slots.push_back(7);
        return 0x401;
    }
    std::vector<std::string> status_reasons() const override {
        slots.push_back(8);
        return {};
    }
    std::string port_name() const override { return text(9, "p"); }
    std::string print_processor() const override { return text(10, "pp"); }
    std::string description() const override { return text(11, "c"); }
    std::string data_type() const override { return text(12, "t"); }

private:
    std::string text(int slot, std::string value) const {
        slots.push_back(slot);
        return value;
    }
    bool flag(int slot, bool value) const {
        slots.push_back(slot);
        return value;
    }
};

// Slots 0 to 12 are read once each, in order. Status 0x401 decides the state (printing), but the
// reasons come from status_reasons(), and its empty list is filled with "none".
TEST(PrinterListing, BuilderReadsEachSlotOnceInOrderAndFillsEmptyReasons) {
    CountingSource source;
    const auto record = build_printer_record(source);
    EXPECT_THAT(source.slots, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
    // The source's own reasons rule, even when they disagree with its status word.
    EXPECT_THAT(record.status_reasons, ElementsAre("none"));
    EXPECT_EQ(record.state, PrinterState::printing);
    EXPECT_TRUE(record.is_default);
}

}  // namespace
}  // namespace varnix
