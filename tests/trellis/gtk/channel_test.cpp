// The reading of a call's body: the page API's own shape is read by a short cut, which must give
// exactly what the general reading gives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trellis/gtk/channel.h"

namespace {

using trellis::gtk::parse_call_body;
using trellis::gtk::parse_call_body_generally;

// One outcome as text, so that two readings compare in one assertion and a failure shows both.
std::string outcome(std::string_view body, bool generally = false) {
    auto call = generally ? parse_call_body_generally(body) : parse_call_body(body);
    if (!call) {
        const auto& error = call.error();
        return "error id=" + (error.id ? std::to_string(*error.id) : std::string("none")) + " " + error.reason;
    }
    return "call id=" + std::to_string(call->id) + " command=" + call->command + " args=" + call->args.dump();
}

TEST(CallBody, ReadsWhatThePageApiAndOtherPagesWrite) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"id":7,"command":"ping","args":{"i":3}})", "call id=7 command=ping args={\"i\":3}"},
        {R"({"id":0,"command":"","args":null})", "call id=0 command= args=null"},
        {R"({"id":1,"command":"x","args":{"a":[1,"b"]} })", "call id=1 command=x args={\"a\":[1,\"b\"]}"},
        // The largest id has 20 digits.
        {R"({"id":18446744073709551615,"command":"x","args":1})", "call id=18446744073709551615 command=x args=1"},
        {R"({"id":9999999999999999999,"command":"x","args":1})", "call id=9999999999999999999 command=x args=1"},
        {R"({"id":18446744073709551616,"command":"x","args":1})", "error id=none bad call: no id"},
        // The id read before the fault: 0, then a digit where none may follow.
        {R"({"id":01,"command":"x","args":1})", "error id=0 bad call"},
        {R"({"id":1.5,"command":"x","args":{}})", "error id=none bad call: no id"},
        {R"({"id":-1,"command":"x","args":{}})", "error id=none bad call: no id"},
        {R"({"id":1,"command":"a\"b\u0041","args":{}})", "call id=1 command=a\"bA args={}"},
        {"{\"id\":1,\"command\":\"caf\xc3\xa9\",\"args\":[]}", "call id=1 command=caf\xc3\xa9 args=[]"},
        {"{\"id\":1,\"command\":\"caf\xe9\",\"args\":[]}", "error id=1 bad call"},
        {"{\"id\":1,\"command\":\"a\tb\",\"args\":[]}", "error id=1 bad call"},
        // A member after the arguments: the last of a repeated member counts.
        {R"({"id":1,"command":"x","args":{},"id":2})", "call id=2 command=x args={}"},
        {R"({"id":1,"command":"x","args":{},"extra":true})", "call id=1 command=x args={}"},
        {R"({"id":1,"command":"x"})", "call id=1 command=x args={}"},
        {R"({"id":1,"command":"x","args":})", "error id=1 bad call"},
        {R"({"id":1,"command":"x","args":{}}})", "error id=1 bad call"},
        {R"({"id":1,"command":"x","args":{}} )", "call id=1 command=x args={}"},
        {R"({"id":1,"command":"x","args":"\ud800"})", "error id=1 bad call"},
        {R"({"id":1,"command":5,"args":{}})", "error id=1 bad call: no command"},
        {R"({"command":"x","args":{}})", "error id=none bad call: no id"},
        {R"([1,2])", "error id=none bad call"},
        {"", "error id=none bad call"},
        // JSON text ends at a NUL byte for the parser; a body must not end there.
        {std::string(R"({"id":1,"command":"x","args":"s")") + '\0' + "}", "error id=1 bad call"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.body), c.expected) << c.body;
        EXPECT_EQ(outcome(c.body, true), c.expected) << c.body;
    }
}

// Every body one edit away from what the page API writes (a byte dropped, replaced or put in,
// or the text cut short) reads the same both ways.
TEST(CallBody, ShortCutAgreesWithTheGeneralReadingNearThePageApiShape) {
    const std::vector<std::string> bases = {
        R"({"id":7,"command":"ping","args":{"i":3}})",
        R"({"id":10,"command":"plugin:app|version","args":{}})",
        R"({"id":123456789012345678,"command":"set_store","args":{"store":"17","x":[null,true,-1.5e3]}})",
        R"({"id":0,"command":"","args":"s"})",
    };
    const std::string alphabet = std::string("{}[]\":,\\ 019.-eatnul\t") + "\x7f\x80\xc3\xa9" + std::string(1, '\0');
    auto check = [&](const std::string& body) {
        ASSERT_EQ(outcome(body), outcome(body, true)) << body;
    };
    for (const auto& base : bases) {
        for (std::size_t at = 0; at <= base.size(); ++at) {
            check(base.substr(0, at));
            if (at < base.size()) check(base.substr(0, at) + base.substr(at + 1));
            for (char c : alphabet) {
                check(base.substr(0, at) + c + base.substr(at));
                if (at < base.size()) check(base.substr(0, at) + c + base.substr(at + 1));
            }
        }
    }
}

}  // namespace
