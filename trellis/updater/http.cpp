/*
 * Downloads one https resource with libsoup's blocking calls on the calling thread. https_get sets
 * up a SIGPIPE guard and a private main context, then a Transfer that sends the GET and follows up
 * to five redirects itself, each checked to be https. It verifies the server's certificate again
 * on every answer and streams the body in 16 KiB pieces to a sink under length limits. A Watchdog
 * thread shares a GCancellable with the Transfer and cancels the blocked call when the overall
 * deadline, the connect timeout or the minimum speed is missed; its reason then replaces libsoup's
 * error text.
 */
#include "trellis/updater/http.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <libsoup/soup.h>

#include "platform/glib/handles.h"
#include "trellis/updater/sigpipe_guard.h"
#include "trellis/url/url.h"

namespace trellis::updater {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int max_redirects = 5;
constexpr std::size_t piece_size = 16384;
// How often the time-outs are looked at: fine enough for limits of a second or more.
constexpr auto watch_interval = 100ms;

// Whole seconds print as seconds: 2000 ms gives "2 s", 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

bool is_success(guint status) { return status >= 200 && status < 300; }

// 304 and other 3xx codes are not followed; they reach receive, which rejects them as not 2xx.
bool is_followed_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A main context of the request's own, the calling thread's default while the request runs:
// whatever libsoup queues goes there, never to the UI loop.
class ThreadContext {
public:
    // Pushed as the thread default so that libsoup's sources land here and not on the UI loop.
    ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~ThreadContext() {
        // Dispatches every pending source without blocking, so callbacks queued during the request
        // run before the context is popped.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

private:
    GMainContext* context_;
};

// Ends the request once one of its time-outs passes. The request blocks its own thread, so the
// watch runs on a thread of its own and cancels the blocked call.
class Watchdog {
public:
    // started_ and connecting_since_ begin together, and the thread is initialised last, after
    // every field it reads.
    Watchdog(const HttpRequest& request, const HttpOptions& options, GCancellable* cancellable)
        : request_(request), options_(options), cancellable_(cancellable), started_(Clock::now()),
          connecting_since_(started_), thread_([this] { watch(); }) {}
    // Stops and joins the watch before its references to request, options and cancellable can go
    // away.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A new request is on its way: connecting again.
    void connecting() {
        std::lock_guard lock(mutex_);
        connecting_since_ = Clock::now();
    }

    // The request went out on an established connection: from here on the speed counts.
    void request_sent() {
        std::lock_guard lock(mutex_);
        // Called from the wrote-headers signal and again after send returns; only the first call
        // opens a new speed window.
        if (!connecting_since_) return;
        connecting_since_.reset();
        window_start_ = Clock::now();
        window_bytes_ = 0;
    }

    void received(std::size_t n) {
        std::lock_guard lock(mutex_);
        window_bytes_ += n;
    }

    // Why the watch cancelled the request; empty while it did not.
    std::string reason() const {
        std::lock_guard lock(mutex_);
        return stop_;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_ && stop_.empty()) {
            // Wakes every 100 ms or when notified; a spurious wakeup only causes an extra check.
            wake_.wait_for(lock, watch_interval);
            // A finished request exits without cancelling.
            if (done_) return;
            stop_ = expired(Clock::now());
        }
        // Cancels once, after the loop ends with a reason; the blocked libsoup call then fails and
        // failed_call reports this reason.
        if (!stop_.empty()) g_cancellable_cancel(cancellable_);
    }

    std::string expired(Clock::time_point now) {
        // A zero deadline means no overall limit; it counts from construction, across all
        // redirects.
        if (request_.deadline > 0ms && now - started_ >= request_.deadline)
            return "took longer than the limit of " + duration_text(request_.deadline);
        // While connecting only the connect timeout applies; the speed check starts at
        // request_sent.
        if (connecting_since_) {
            if (now - *connecting_since_ >= options_.connect_timeout)
                return "no connection within " + duration_text(options_.connect_timeout);
            return "";
        }
        if (now - window_start_ < options_.low_speed_time) return "";
        // Worked case: a low_speed_time count of 30 and 1000 bytes/s require 30000 bytes in the
        // window; fewer ends the request, otherwise a new window starts now. A negative rate
        // becomes 0, which never fails.
        const auto seconds = static_cast<std::uint64_t>(options_.low_speed_time.count());
        const auto rate = static_cast<std::uint64_t>(std::max(0L, options_.low_speed_bytes_per_second));
        if (window_bytes_ < rate * seconds)
            return "too slow: less than " + std::to_string(rate) + " bytes/s over the last " +
                   std::to_string(seconds) + " s";
        window_start_ = now;
        window_bytes_ = 0;
        return "";
    }

    const HttpRequest& request_;
    const HttpOptions& options_;
    GCancellable* cancellable_;
    const Clock::time_point started_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::optional<Clock::time_point> connecting_since_;  // until the request is written
    Clock::time_point window_start_;
    std::uint64_t window_bytes_ = 0;
    std::string stop_;
    std::thread thread_;  // last: it starts once the rest is there
};

// One GET with its redirects, over libsoup's blocking calls on the calling thread.
class Transfer {
public:
    // shown_ is the url without query or credentials, added to each failure; cancellable_ is
    // declared before watchdog_, which takes its raw pointer.
    Transfer(const HttpRequest& request, const HttpOptions& options)
        : request_(request), options_(options), shown_(url_for_messages(request.url)),
          cancellable_(glib::adopt(g_cancellable_new())), watchdog_(request, options, cancellable_.get()) {}

    // Drops the body stream, aborts the session's connections, then disconnects the signal;
    // watchdog_ is destroyed after these members and before cancellable_, so its thread is joined
    // while the cancellable still exists.
    ~Transfer() {
        body_.reset();
        if (session_) soup_session_abort(session_.get());
        forget_message();
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::expected<void, std::string> run(const BodySink& sink) {
        std::string url(request_.url);
        for (int redirects = 0;; ++redirects) {
            // Every request goes out on https: the first one and each redirect's.
            if (!is_https_url(url)) {
                // A non-https first address fails without the bracketed suffix, since shown_ is
                // already in the text.
                if (redirects == 0) return std::unexpected("not an https address: " + shown_);
                return fail("request failed: redirect to a scheme that is not supported: " + url_for_messages(url));
            }
            if (redirects == 0) {
                // One session serves the first request and all its redirects.
                if (auto opened = open_session(); !opened) return opened;
            }
            if (auto sent = send(url); !sent) return sent;
            guint status = soup_message_get_status(message_.get());
            const char* location =
                soup_message_headers_get_one(soup_message_get_response_headers(message_.get()), "Location");
            // A redirect without a Location header counts as the final answer and goes to receive,
            // which rejects it as not 2xx.
            if (!is_followed_redirect(status) || !location) return receive(sink);
            // redirects is 0 for the first request, so five redirects are followed and a sixth
            // redirect answer fails.
            if (redirects == max_redirects)
                return fail("request failed: more than " + std::to_string(max_redirects) + " redirects");
            auto target = next_address(location);
            if (!target) return fail(target.error());
            url = std::move(*target);
            // The redirect's body stream is dropped before the next request goes out.
            body_.reset();
        }
    }

private:
    std::expected<void, std::string> open_session() {
        // The default proxy resolver (the desktop's settings) and TLS database, as the web view has.
        session_ = glib::adopt(soup_session_new());
        // No Accept-Encoding: the chunk sizes must add up to the announced length.
        soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
        if (options_.ca_file) {
            glib::gerror_out error;
            // A CA file replaces the system authorities for both the handshake and check_peer,
            // which reuses database_.
            database_ = glib::adopt(g_tls_file_database_new(options_.ca_file->c_str(), error.out()));
            if (!database_) return fail("cannot read the CA file " + *options_.ca_file + ": " + error.message());
            soup_session_set_tls_database(session_.get(), database_.get());
        }
        return {};
    }

    std::unexpected<std::string> fail(const std::string& why) const {
        return std::unexpected(why + " (" + shown_ + ")");
    }

    // A failed call: the watch's reason when it cancelled the call, else libsoup's.
    std::unexpected<std::string> failed_call(const glib::gerror_out& error) const {
        auto reason = watchdog_.reason();
        return fail("request failed: " + (reason.empty() ? std::string(error.message()) : reason));
    }

    std::expected<std::string, std::string> next_address(const char* location) const {
        glib::gerror_out error;
        // A relative Location resolves against the current message's address.
        GUri* target = g_uri_parse_relative(soup_message_get_uri(message_.get()), location,
                                            static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error.out());
        if (!target)
            return std::unexpected("request failed: the server redirected to an unreadable address: " +
                                   url_for_messages(location));
        glib::gchar_ptr text(g_uri_to_string(target));
        g_uri_unref(target);
        return std::string(text.get());
    }

    std::expected<void, std::string> send(const std::string& url) {
        forget_message();
        message_ = glib::adopt(soup_message_new(SOUP_METHOD_GET, url.c_str()));
        if (!message_) return fail("request failed: not a valid address");
        // Redirects are followed here, each checked to stay on https.
        soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
        if (request_.accept)
            soup_message_headers_replace(soup_message_get_request_headers(message_.get()), "Accept", request_.accept);
        // Connected with this as data; forget_message disconnects by that same data before the
        // message is dropped.
        g_signal_connect(message_.get(), "wrote-headers", G_CALLBACK(&Transfer::on_request_sent), this);

        // Each request, redirects included, starts the connect timer again.
        watchdog_.connecting();
        glib::gerror_out error;
        // Blocks until the response headers arrive, an error occurs or the cancellable fires.
        body_ = glib::adopt(soup_session_send(session_.get(), message_.get(), cancellable_.get(), error.out()));
        if (!body_) return failed_call(error);
        watchdog_.request_sent();
        return check_peer();
    }

    // The server's certificate, checked again against the trusted authorities for every answer:
    // a resumed TLS session skips the check, and may have been made under other authorities.
    std::expected<void, std::string> check_peer() {
        GTlsCertificate* peer = soup_message_get_tls_peer_certificate(message_.get());
        if (!peer) return fail("request failed: the server showed no certificate");
        // The system's authorities are the backend's default database, the one the session's own
        // handshake used; it is taken only once an answer came, so a check that never reaches a
        // server never reads and parses every certificate of the system.
        if (!database_) database_ = glib::adopt(g_tls_backend_get_default_database(g_tls_backend_get_default()));
        if (!database_) return fail("request failed: no certificate authorities to check the server against");
        GUri* uri = soup_message_get_uri(message_.get());
        const int port = g_uri_get_port(uri);
        // The identity is the URI's host with its port, or 443 when the URI gives none.
        auto identity = glib::adopt(g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(port > 0 ? port : 443)));
        glib::gerror_out error;
        GTlsCertificateFlags flags =
            g_tls_database_verify_chain(database_.get(), peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                        G_SOCKET_CONNECTABLE(identity.get()), nullptr, G_TLS_DATABASE_VERIFY_NONE,
                                        cancellable_.get(), error.out());
        // An error, including a cancel by the watch, is reported ahead of any flags.
        if (error) return failed_call(error);
        // Any flag at all, such as an unknown authority or a host mismatch, rejects the answer.
        if (flags != 0) return fail("request failed: the server's certificate is not trusted");
        return {};
    }

    std::expected<void, std::string> receive(const BodySink& sink) {
        guint status = soup_message_get_status(message_.get());
        if (!is_success(status)) return fail("server answered HTTP " + std::to_string(status));
        std::optional<std::uint64_t> total;
        SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
        // Only a Content-Length response has a known total; other bodies are checked against
        // max_bytes alone.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
            total = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        // An announced length over the limit fails before any byte is read.
        if (total && *total > request_.max_bytes)
            return fail("announced length " + std::to_string(*total) + " exceeds the limit of " +
                        std::to_string(request_.max_bytes) + " bytes");

        std::array<char, piece_size> buffer;
        std::uint64_t received = 0;
        for (;;) {
            glib::gerror_out error;
            gssize n = g_input_stream_read(body_.get(), buffer.data(), buffer.size(), cancellable_.get(), error.out());
            if (n < 0) return failed_call(error);
            if (n == 0) break;
            const auto size = static_cast<std::size_t>(n);
            received += size;
            watchdog_.received(size);
            // Checked after counting and before the sink, so the sink never gets bytes beyond
            // max_bytes or the announced total.
            if (received > request_.max_bytes)
                return fail("response exceeds the limit of " + std::to_string(request_.max_bytes) + " bytes");
            if (total && received > *total)
                return fail("response is longer than the announced " + std::to_string(*total) + " bytes");
            // A sink's error is returned as it stands, without shown_ added.
            if (auto taken = sink(std::string_view(buffer.data(), size)); !taken) return std::unexpected(taken.error());
            if (request_.on_chunk) request_.on_chunk(size, total);
        }
        // End of stream before the announced total counts as a truncated response.
        if (total && received < *total)
            return fail("response is shorter than the announced " + std::to_string(*total) + " bytes");
        return {};
    }

    void forget_message() {
        // Removes only the handlers whose data is this Transfer.
        if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
        message_.reset();
    }

    static void on_request_sent(SoupMessage*, gpointer self) { static_cast<Transfer*>(self)->watchdog_.request_sent(); }

    const HttpRequest& request_;
    const HttpOptions& options_;
    const std::string shown_;
    glib::gobject_ptr<GCancellable> cancellable_;
    Watchdog watchdog_;

    glib::gobject_ptr<SoupSession> session_;
    glib::gobject_ptr<GTlsDatabase> database_;  // the CA file's, or once needed the default
    glib::gobject_ptr<SoupMessage> message_;
    glib::gobject_ptr<GInputStream> body_;
};

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view written = "https://";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (url.size() < written.size() || !std::ranges::equal(url.substr(0, written.size()), written, {}, lower))
        return false;
    return Url::parse(url).has_value();
}

std::string url_for_messages(std::string_view url) {
    auto end = url.find_first_of("?#");
    url = url.substr(0, end);
    auto scheme_end = url.find("://");
    // Without "://" only the query and fragment are removed.
    if (scheme_end == std::string_view::npos) return std::string(url);
    auto authority_start = scheme_end + 3;
    auto authority_end = url.find('/', authority_start);
    auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

std::expected<void, std::string> https_get(const HttpRequest& request, const HttpOptions& options,
                                           const BodySink& sink) {
    // Locals end in reverse order: the Transfer first, then the context drains and is popped, then
    // the guard.
    SigpipeGuard no_sigpipe;
    ThreadContext context;
    Transfer transfer(request, options);
    return transfer.run(sink);
}

std::expected<std::string, std::string> https_get(const HttpRequest& request, const HttpOptions& options) {
    std::string body;
    // Collects every piece; request.max_bytes bounds the final size.
    auto got = https_get(request, options, [&body](std::string_view piece) -> std::expected<void, std::string> {
        body.append(piece);
        return {};
    });
    if (!got) return std::unexpected(got.error());
    return body;
}

}  // namespace trellis::updater
