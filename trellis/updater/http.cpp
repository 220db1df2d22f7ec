#include "trellis/updater/http.h"

#include <exception>
#include <memory>

#include <curl/curl.h>

#include "trellis/updater/sigpipe_guard.h"

namespace trellis::updater {
namespace {

template <auto Free>
struct free_with {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using curl_handle = std::unique_ptr<CURL, free_with<curl_easy_cleanup>>;
using curl_header_list = std::unique_ptr<curl_slist, free_with<curl_slist_free_all>>;

struct Transfer {
    CURL* curl = nullptr;
    const HttpRequest* request = nullptr;
    std::string body;
    std::optional<std::uint64_t> total;
    bool started = false;
    std::string error;
    std::exception_ptr exception;
};

bool is_success(long status) { return status >= 200 && status < 300; }

// Runs at the first piece of the final answer, when its status and headers are known.
bool start_body(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
        t.error = "server answered HTTP " + std::to_string(status);
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) t.total = static_cast<std::uint64_t>(length);
    if (t.total && *t.total > t.request->max_bytes) {
        t.error = "announced length " + std::to_string(*t.total) + " exceeds the limit of " +
                  std::to_string(t.request->max_bytes) + " bytes";
        return false;
    }
    t.started = true;
    return true;
}

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        if (!t.started && !start_body(t)) return CURL_WRITEFUNC_ERROR;
        std::uint64_t received = t.body.size() + n;
        if (received > t.request->max_bytes) {
            t.error = "response exceeds the limit of " + std::to_string(t.request->max_bytes) + " bytes";
            return CURL_WRITEFUNC_ERROR;
        }
        if (t.total && received > *t.total) {
            t.error = "response is longer than the announced " + std::to_string(*t.total) + " bytes";
            return CURL_WRITEFUNC_ERROR;
        }
        t.body.append(data, n);
        if (t.request->on_chunk) t.request->on_chunk(n, t.total);
        return n;
    } catch (...) {
        // Never let an exception unwind through libcurl.
        t.exception = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

bool curl_ready() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

std::string url_for_messages(std::string_view url) {
    auto end = url.find_first_of("?#");
    url = url.substr(0, end);
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    auto authority_start = scheme_end + 3;
    auto authority_end = url.find('/', authority_start);
    auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

std::expected<std::string, std::string> https_get(const HttpRequest& request, const HttpOptions& options) {
    std::string url(request.url);
    const std::string shown = url_for_messages(url);
    if (!is_https_url(url)) return std::unexpected("not an https address: " + shown);
    if (!curl_ready()) return std::unexpected("libcurl failed to initialise");
    curl_handle curl(curl_easy_init());
    if (!curl) return std::unexpected("libcurl failed to create a request");

    Transfer t;
    t.curl = curl.get();
    t.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_header_list headers;
    if (request.accept) {
        headers.reset(curl_slist_append(nullptr, (std::string("Accept: ") + request.accept).c_str()));
        if (!headers) return std::unexpected("out of memory building the request");
    }

    CURL* c = curl.get();
    // No Accept-Encoding: the chunk sizes must add up to the announced length.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes_per_second) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              (!headers || curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK) &&
              (!options.ca_file || curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK);
    if (!ok) return std::unexpected("libcurl refused the request options");

    CURLcode rc;
    {
        SigpipeGuard no_sigpipe;
        rc = curl_easy_perform(c);
    }
    if (t.exception) std::rethrow_exception(t.exception);
    if (!t.error.empty()) return std::unexpected(t.error + " (" + shown + ")");
    if (rc != CURLE_OK) {
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        return std::unexpected("request failed: " + detail + " (" + shown + ")");
    }
    if (!t.started && !start_body(t)) return std::unexpected(t.error + " (" + shown + ")");
    return std::move(t.body);
}

}  // namespace trellis::updater
