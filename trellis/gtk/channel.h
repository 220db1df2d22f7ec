#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "trellis/core/access.h"
#include "trellis/gtk/handles.h"

namespace trellis::gtk {

// One page call as it reached the native side. The origin comes from the calling document's
// own address, read by code in a script world the page cannot reach.
struct IncomingCall {
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json args;
    CallOrigin origin;
};

// The one answer a call gets. Answering after the page has gone is harmless; a reply dropped
// without an answer rejects the call, so no page promise is left pending.
class Reply {
public:
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply();

    // Answers the call once; later calls do nothing.
    void send(bool ok, nlohmann::ordered_json value);

private:
    friend class Channel;
    Reply(script_reply_ptr reply, gobject_ptr<JSCContext> context, std::optional<std::uint64_t> id);

    script_reply_ptr reply_;
    gobject_ptr<JSCContext> context_;
    std::optional<std::uint64_t> id_;
};

// The rejection a call gets when its reply is dropped unanswered.
inline constexpr std::string_view unanswered_rejection = "the call was dropped without an answer";

// The command channel of one web view.
class Channel {
public:
    using Sink = std::function<void(IncomingCall, Reply)>;

    // Installs the channel's handler and its relay script (top frame, isolated world) in content.
    // The relay and the page API find each other whichever of the two runs first.
    static std::expected<std::unique_ptr<Channel>, std::string> attach(WebKitUserContentManager* content,
                                                                       std::string window_label,
                                                                       std::string webview_label, Sink sink);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    Channel(WebKitUserContentManager* content, std::string window_label, std::string webview_label, Sink sink);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void receive(JSCValue* message, WebKitScriptMessageReply* reply);

    gobject_ptr<WebKitUserContentManager> content_;
    std::string window_label_;
    std::string webview_label_;
    Sink sink_;
    gulong handler_ = 0;
};

// Adds a script that runs in the page's own world of the top-level frame at document start,
// after every script added before it.
void add_page_script(WebKitUserContentManager* content, std::string_view source);

// The strict reading of a call's body: {"id": unsigned, "command": string, "args": any}.
// args defaults to an empty object. On failure: the id when one could be read (from a body that
// does not parse, when it comes before the fault), and the reason.
struct BodyError {
    std::optional<std::uint64_t> id;
    std::string reason;
};
std::expected<IncomingCall, BodyError> parse_call_body(std::string_view body);

// The same reading without the short cut for the page API's own bodies (for its tests).
std::expected<IncomingCall, BodyError> parse_call_body_generally(std::string_view body);

}  // namespace trellis::gtk
