#include "trellis/gtk/channel.h"

#include <string>
#include <utility>

#include "trellis/gtk/compat.h"
#include "trellis/base/fatal.h"
#include "trellis/core/local_origin.h"

namespace trellis::gtk {

namespace {

constexpr const char* handler_name = "trellis";
constexpr const char* world_name = "trellis";

// Runs in the isolated world of the top-level frame. The page shares the DOM but none of this
// world's objects, so it can neither reach the message handler nor change what address is
// sent. Only string details cross between worlds intact.
constexpr std::string_view relay_script = R"js((function () {
  if (window !== window.top) return;
  var handler = window.webkit.messageHandlers.trellis;
  var dispatch = window.dispatchEvent.bind(window);
  var announce = function () { dispatch(new CustomEvent('__trellis_ready')); };
  // Answers go out in one event filled anew each time, like the page API's calls. An answer given
  // while that event is on its way (the page may keep it and dispatch it itself) gets an event of
  // its own.
  var spare = new CustomEvent('__trellis_answer');
  var answer = function (text) {
    var event = spare;
    spare = null;
    try {
      if (!event) throw null;
      event.initCustomEvent('__trellis_answer', false, false, text);
      dispatch(event);
    } catch (_) {
      event = new CustomEvent('__trellis_answer', { detail: text });
      dispatch(event);
    } finally {
      if (!spare) spare = event;
    }
  };
  window.addEventListener('__trellis_call', function (e) {
    var body = e.detail;
    if (typeof body !== 'string') return;
    // One string, the address first: WebKit carries a string across far more cheaply than an
    // object, and an address never holds a line break, so the first one ends it.
    handler.postMessage(document.location.href + '\n' + body).then(answer, function (err) {
      // The call never reached the native side; its promise still gets its one answer.
      var id = null;
      try { id = JSON.parse(body).id; } catch (_) {}
      answer(JSON.stringify({ id: id, ok: false, value: String(err && err.message || err) }));
    });
  });
  // The page API may have started before or after this script: it asks, or hears it unasked.
  window.addEventListener('__trellis_hello', announce);
  announce();
})();)js";

void add_user_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
    std::string text(source);
    user_script_ptr script(world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                    world, nullptr, nullptr)
                                 : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// The id of a body that does not parse, read up to its fault. The page API writes the id first,
// so a call of its own whose arguments can't be read (a lone surrogate's escape) still gets its
// answer.
std::optional<std::uint64_t> id_before_fault(std::string_view body) {
    using event_t = nlohmann::json::parse_event_t;
    std::optional<std::uint64_t> id;
    bool id_next = false;
    [[maybe_unused]] auto partial = nlohmann::json::parse(
        body,
        [&](int depth, event_t event, nlohmann::json& parsed) {
            if (id_next) {
                id_next = false;
                id = event == event_t::value && parsed.is_number_unsigned() ? std::optional(parsed.get<std::uint64_t>())
                                                                          : std::nullopt;
            } else if (depth == 1 && event == event_t::key) {
                id_next = parsed == "id";
            }
            return true;
        },
        false);
    return id;
}

}  // namespace

Reply::Reply(script_reply_ptr reply, gobject_ptr<JSCContext> context, std::optional<std::uint64_t> id)
    : reply_(std::move(reply)), context_(std::move(context)), id_(id) {}

Reply::~Reply() {
    if (reply_) send(false, std::string(unanswered_rejection));
}

void Reply::send(bool ok, nlohmann::ordered_json value) {
    if (!reply_) return;
    // {"id":…,"ok":…,"value":…}, written out as it goes rather than built as an object first.
    std::string text = id_ ? "{\"id\":" + std::to_string(*id_) : std::string("{\"id\":null");
    text += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
    // Command results may carry text that is not UTF-8 (printer names, file contents).
    text += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += '}';
    auto js = adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), js.get());
    reply_.reset();
    context_.reset();
}

namespace {

// The page API writes every body with JSON.stringify, as {"id":N,"command":"…","args":…}: no
// white space, the members in that order. That shape is read here without building the
// envelope as a JSON object; it gives what the general reading gives, and anything it is not
// sure of (an escape or a byte outside printable ASCII in the command, a number that is not a
// plain unsigned integer, arguments that are not one JSON value) goes the general way.
std::optional<IncomingCall> read_page_api_body(std::string_view body) {
    constexpr std::string_view id_key = "{\"id\":";
    constexpr std::string_view command_key = ",\"command\":\"";
    constexpr std::string_view args_key = "\",\"args\":";
    if (!body.starts_with(id_key) || !body.ends_with('}')) return std::nullopt;
    std::size_t at = id_key.size();
    std::size_t digits = 0;
    std::uint64_t id = 0;
    // At most 19 digits, so that the number always fits; a longer one goes the general way.
    while (at < body.size() && body[at] >= '0' && body[at] <= '9' && digits < 19) {
        id = id * 10 + std::uint64_t(body[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || (digits > 1 && body[id_key.size()] == '0')) return std::nullopt;
    if (body.substr(at, command_key.size()) != command_key) return std::nullopt;
    at += command_key.size();
    std::size_t command_start = at;
    while (at < body.size() && body[at] >= 0x20 && body[at] < 0x7f && body[at] != '"' && body[at] != '\\') ++at;
    std::size_t command_end = at;
    if (body.substr(at, args_key.size()) != args_key) return std::nullopt;
    at += args_key.size();
    // Whatever stands between the key and the closing brace must be one JSON value. The parser
    // takes a NUL byte for the end of the text, so a value followed by one would pass here.
    std::string_view args_text = body.substr(at, body.size() - 1 - at);
    if (args_text.find('\0') != std::string_view::npos) return std::nullopt;
    auto args = nlohmann::json::parse(args_text, nullptr, false);
    if (args.is_discarded()) return std::nullopt;
    IncomingCall call;
    call.id = id;
    call.command.assign(body.substr(command_start, command_end - command_start));
    call.args = std::move(args);
    return call;
}

}  // namespace

std::expected<IncomingCall, BodyError> parse_call_body_generally(std::string_view body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(BodyError{id_before_fault(body), "bad call"});
    if (!parsed.is_object()) return std::unexpected(BodyError{std::nullopt, "bad call"});
    IncomingCall call;
    std::optional<std::uint64_t> id;
    if (auto it = parsed.find("id"); it != parsed.end() && it->is_number_unsigned()) id = it->get<std::uint64_t>();
    if (!id) return std::unexpected(BodyError{std::nullopt, "bad call: no id"});
    call.id = *id;
    auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string()) return std::unexpected(BodyError{id, "bad call: no command"});
    call.command = command->get<std::string>();
    if (auto args = parsed.find("args"); args != parsed.end()) {
        call.args = std::move(*args);
    } else {
        call.args = nlohmann::json::object();
    }
    return call;
}

std::expected<IncomingCall, BodyError> parse_call_body(std::string_view body) {
    if (auto call = read_page_api_body(body)) return std::move(*call);
    return parse_call_body_generally(body);
}

Channel::Channel(WebKitUserContentManager* content, std::string window_label, std::string webview_label, Sink sink)
    : content_(retain(content)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      sink_(std::move(sink)) {}

std::expected<std::unique_ptr<Channel>, std::string> Channel::attach(WebKitUserContentManager* content,
                                                                     std::string window_label,
                                                                     std::string webview_label, Sink sink) {
    if (!content) return std::unexpected(std::string("no user content manager"));
    std::unique_ptr<Channel> channel(
        new Channel(content, std::move(window_label), std::move(webview_label), std::move(sink)));
    if (!compat::register_reply_handler(content, handler_name, world_name))
        return std::unexpected(std::string("command channel already registered on this web view"));
    std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    channel->handler_ = g_signal_connect(content, signal.c_str(), G_CALLBACK(&Channel::on_message), channel.get());
    add_user_script(content, relay_script, world_name);
    return channel;
}

Channel::~Channel() {
    if (handler_) g_signal_handler_disconnect(content_.get(), handler_);
    compat::unregister_handler(content_.get(), handler_name, world_name);
}

gboolean Channel::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
    guarded([&] { static_cast<Channel*>(self)->receive(message, reply); });
    return TRUE;
}

void Channel::receive(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    script_reply_ptr held(webkit_script_message_reply_ref(raw_reply));
    auto context = retain(jsc_value_get_context(message));
    // The relay's message: the document's address, a line break, the page's body.
    gchar_ptr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    std::string_view received = text ? std::string_view(text.get()) : std::string_view();
    std::size_t split = received.find('\n');
    if (split == std::string_view::npos) {
        Reply(std::move(held), std::move(context), std::nullopt).send(false, "bad call");
        return;
    }
    std::string_view address = received.substr(0, split);
    auto call = parse_call_body(received.substr(split + 1));
    if (!call) {
        Reply(std::move(held), std::move(context), call.error().id).send(false, call.error().reason);
        return;
    }
    call->origin.window_label = window_label_;
    call->origin.webview_label = webview_label_;
    call->origin.local = is_local_url(address);
    call->origin.url = std::string(address);
    Reply answer(std::move(held), std::move(context), call->id);
    sink_(std::move(*call), std::move(answer));
}

void add_page_script(WebKitUserContentManager* content, std::string_view source) {
    add_user_script(content, source, nullptr);
}

}  // namespace trellis::gtk
