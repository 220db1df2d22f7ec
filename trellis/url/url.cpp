/*
 * Parses, serializes and edits URL records following the URL Standard's state machine. Url::parse
 * prepares the text with prepare_input and drives Url::parser, which reads the text one byte at a
 * time (or in runs) and writes the record's scheme, credentials, host, port, path, query and
 * fragment. The path is either a list of segments or one opaque string. The setters run the same
 * machine through parse_with_override, starting in a chosen state with has_override set, so many
 * states stop early with done instead of moving on. Hosts go to url_host::parse_host, and the
 * serializers rebuild text from the stored fields.
 */
#include "trellis/url/url.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "trellis/base/utf.h"
#include "trellis/url/host.h"
#include "trellis/url/url_text.h"

namespace trellis {
namespace {

using namespace url_text;
using url_host::host_result;
using url_host::parse_host;

// The input as the parser reads it: invalid UTF-8 replaced by U+FFFD, and (as asked) leading and
// trailing C0 control or space trimmed and tabs and newlines removed. Copies only when it must.
std::string_view prepare_input(std::string_view input, bool trim, bool remove_tabs, std::string& storage) {
    // Trimming happens before the scan, so trimmed bytes never force a copy.
    if (trim) {
        while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front())))
            input.remove_prefix(1);
        while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back())))
            input.remove_suffix(1);
    }
    bool clean = true;
    // The scan stops at the first byte that forces a copy: a non-ASCII byte that utf::sequence_at
    // does not accept (it returns a non-positive length), or a tab or newline when they are to be
    // removed. For example, with remove_tabs, "a\tb" stops at index 1 and becomes "ab" below.
    for (std::size_t i = 0; i < input.size() && clean;) {
        auto c = static_cast<unsigned char>(input[i]);
        if (c >= 0x80) {
            int n = utf::sequence_at(input.substr(i));
            clean = n > 0;
            i += static_cast<std::size_t>(n > 0 ? n : 1);
        } else {
            clean = !(remove_tabs && is_tab_or_newline(c));
            ++i;
        }
    }
    // The view points into the caller's input, so it is valid only as long as that input lives.
    if (clean) return input;
    // Decoded first, then the tabs and newlines go: one between two bytes of a sequence breaks it.
    storage = utf::to_valid_utf8(input);
    if (remove_tabs) std::erase_if(storage, [](char c) { return is_tab_or_newline(static_cast<unsigned char>(c)); });
    // The view points into storage, so the caller must keep storage alive while it uses the
    // result.
    return storage;
}

// ---- Path helpers ---------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    // Accepts exactly two bytes, an ASCII letter then ':' or '|': "C:" and "c|" match, "C:/" does
    // not.
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// True for "C:" alone or for "C:" followed by '/', '\\', '?' or '#'; "C:x" is false, so such a
// segment is not read as a drive.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The second argument must already be lowercase; only the first is folded.
bool iequals_ascii(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != lower[i]) return false;
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

// Covers every mix of '.' and "%2e" in either case, so "%2E." counts as "..".
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

}  // namespace

// ---- Scheme table ---------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// "file" is special but has no default port, so it gets nullopt like any non-special scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---- The basic URL parser -------------------------------------------------------------------

struct Url::parser {
    // Each state reads the byte at pointer. It may move pointer back with reconsume, or forward to
    // skip bytes it has already handled.
    enum class st {
        scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
        relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
        hostname, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
    };

    std::string_view input;
    // May be null; only the states reached with no scheme, or with a scheme equal to the base's,
    // read it.
    const Url* base;
    Url& url;
    bool has_override;
    st override_state;
    st state;
    // Tracks url.scheme_ through set_scheme; the constructor seeds it from the record, because
    // setter runs never parse a scheme.
    bool special = false;
    // Holds the scheme, authority, host, port or path segment being gathered; each state clears it
    // once it is used.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Signed because the scheme state sets it to -1, and reconsume at 0 does the same; run's
    // increment brings it back to 0.
    std::ptrdiff_t pointer = 0;

    parser(std::string_view in, const Url* b, Url& u, std::optional<st> ov)
        : input(in), base(b), url(u), has_override(ov.has_value()), override_state(ov.value_or(st::scheme_start)),
          state(ov.value_or(st::scheme_start)), special(is_special_scheme(u.scheme_)) {}

    int at(std::ptrdiff_t p) const {
        // Out-of-range positions, negative ones included, read as eof, so the states see end of
        // input once the pointer reaches the size.
        return p >= 0 && static_cast<std::size_t>(p) < input.size() ? static_cast<unsigned char>(input[p]) : eof;
    }
    std::string_view remaining() const {
        auto start = static_cast<std::size_t>(pointer + 1);
        return start < input.size() ? input.substr(start) : std::string_view{};
    }
    std::string_view from_pointer() const {
        auto start = static_cast<std::size_t>(pointer);
        return start < input.size() ? input.substr(start) : std::string_view{};
    }

    // Appends the byte at the pointer and the bytes after it while keep() holds for them, leaving
    // the pointer on the last one: the state would append each of them alone.
    template <typename Keep>
    void append_run(std::string& out, Keep keep) {
        // Example: with the pointer on 'a' in "abc/", end stops at the '/', "abc" is appended and
        // the pointer goes to 'c'; run's increment then lands on the '/'.
        auto end = static_cast<std::size_t>(pointer) + 1;
        while (end < input.size() && keep(static_cast<unsigned char>(input[end]))) ++end;
        out.append(input, static_cast<std::size_t>(pointer), end - static_cast<std::size_t>(pointer));
        pointer = static_cast<std::ptrdiff_t>(end) - 1;
    }

    // The same for a state that percent-encodes each byte: plain bytes are copied in runs.
    template <typename Keep>
    void append_encoded_run(std::string& out, encode_set set, Keep keep) {
        // A byte that must be encoded is appended alone; keep is not asked about the byte at the
        // pointer, as the calling state has already accepted it.
        auto at_pointer = static_cast<unsigned char>(input[pointer]);
        if (in_encode_set(at_pointer, set)) {
            append_percent_encoded_byte(out, at_pointer);
            return;
        }
        append_run(out, [&](int b) { return keep(b) && !in_encode_set(static_cast<unsigned char>(b), set); });
    }

    // Keeps special in step with the scheme, which later states use to decide whether '\\' acts as
    // '/'.
    void set_scheme(std::string scheme) {
        url.scheme_ = std::move(scheme);
        special = is_special_scheme(url.scheme_);
    }
    bool includes_credentials() const { return !url.username_.empty() || !url.password_.empty(); }

    // The path as a list; a record given an opaque path through the raw setters is given an
    // empty list instead, as the list states can't work on one.
    std::vector<std::string>& segments() {
        if (auto* list = std::get_if<std::vector<std::string>>(&url.path_)) return *list;
        return url.path_.emplace<std::vector<std::string>>();
    }
    std::string& opaque_path() {
        if (auto* path = std::get_if<std::string>(&url.path_)) return *path;
        return url.path_.emplace<std::string>();
    }

    // A file URL whose only segment is a normalized drive letter such as "C:" keeps it, so ".."
    // cannot climb above the drive.
    void shorten() {
        auto& path = segments();
        if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    // The URL Standard's "set state to ... and decrease pointer by 1": the next state reads the
    // same code point again.
    void reconsume(st next) {
        // run increments the pointer after each step, so the decrement makes the next state see
        // the same byte.
        state = next;
        --pointer;
    }

    void begin_query() {
        url.query_ = std::string{};
        state = st::query;
    }
    void begin_fragment() {
        url.fragment_ = std::string{};
        state = st::fragment;
    }

    // A reference with no path of its own keeps the base's path and query, and starts its own
    // query or fragment; true when c begins a relative path instead (the base's query is dropped).
    bool take_path_and_query_from_base(int c) {
        url.path_ = base->path_;
        url.query_ = base->query_;
        if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != eof) {
            url.query_.reset();
            return true;
        }
        return false;
    }

    void copy_authority_from_base() {
        url.username_ = base->username_;
        url.password_ = base->password_;
        url.host_ = base->host_;
        url.port_ = base->port_;
    }

    // nullptr: success (including the URL Standard's plain "return"); otherwise why it failed.
    const char* run();
    const char* step(int c, bool& done);
};

const char* Url::parser::run() {
    for (;;) {
        bool done = false;
        // Each error is a static string that run passes straight to its caller.
        if (const char* error = step(at(pointer), done)) return error;
        if (done) return nullptr;
        // The step that was given eof, at pointer equal to the size, is the last one.
        if (pointer >= static_cast<std::ptrdiff_t>(input.size())) return nullptr;
        // States that moved the pointer past several bytes rely on this increment to reach the
        // next unread byte.
        ++pointer;
    }
}

const char* Url::parser::step(int c, bool& done) {
    switch (state) {
    case st::scheme_start:
        if (is_ascii_alpha(c)) {
            buffer += ascii_lower(static_cast<char>(c));
            state = st::scheme;
        } else if (!has_override) {
            reconsume(st::no_scheme);
        } else {
            // In a setter run a bad first byte fails the call and leaves the scheme as it was.
            return "invalid scheme";
        }
        break;

    case st::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
            buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
            // A setter may not switch between special and non-special schemes, may not set "file"
            // while there are credentials or a port, and may not leave "file" while the host is
            // empty. Each of these ends the run and changes nothing.
            if (has_override) {
                bool buffer_special = is_special_scheme(buffer);
                if (special != buffer_special || ((includes_credentials() || url.port_) && buffer == "file") ||
                    (url.scheme_ == "file" && url.host_ && url.host_->empty())) {
                    done = true;
                    break;
                }
            }
            set_scheme(std::move(buffer));
            buffer.clear();
            if (has_override) {
                if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
                done = true;
                break;
            }
            if (url.scheme_ == "file") {
                state = st::file;
            } else if (special && base && base->scheme_ == url.scheme_) {
                state = st::special_relative_or_authority;
            } else if (special) {
                state = st::special_authority_slashes;
            } else if (!remaining().empty() && remaining().front() == '/') {
                state = st::path_or_authority;
                ++pointer;
            } else {
                url.path_ = std::string{};
                state = st::opaque_path;
            }
        } else if (!has_override) {
            buffer.clear();
            state = st::no_scheme;
            // No ':' ended the scheme, so the text is read again from its first byte as a
            // reference without a scheme; after run's increment the pointer is 0.
            pointer = -1;
        } else {
            return "invalid scheme";
        }
        break;

    case st::no_scheme:
        // A base with an opaque path can only take a bare fragment: "#x" against "mailto:a" keeps
        // the scheme, path and query and sets the fragment.
        if (!base || (base->has_opaque_path() && c != '#')) return "missing scheme for a URL without a usable base";
        if (base->has_opaque_path() && c == '#') {
            set_scheme(base->scheme_);
            url.path_ = base->path_;
            url.query_ = base->query_;
            begin_fragment();
        } else if (base->scheme_ != "file") {
            reconsume(st::relative);
        } else {
            reconsume(st::file);
        }
        break;

    case st::special_relative_or_authority:
    case st::special_authority_slashes:
        // Both want "//"; without it one reads a relative reference, the other an authority still.
        if (c == '/' && remaining().starts_with('/')) {
            state = st::special_authority_ignore_slashes;
            ++pointer;
        } else {
            reconsume(state == st::special_relative_or_authority ? st::relative : st::special_authority_ignore_slashes);
        }
        break;

    case st::path_or_authority:
        if (c == '/') {
            state = st::authority;
        } else {
            reconsume(st::path);
        }
        break;

    case st::relative:
        set_scheme(base->scheme_);
        // A leading '/' (or '\\' for special schemes) keeps the scheme but drops the base's
        // authority unless relative_slash gives it back.
        if (c == '/' || (special && c == '\\')) {
            state = st::relative_slash;
        } else {
            copy_authority_from_base();
            if (take_path_and_query_from_base(c)) {
                shorten();
                reconsume(st::path);
            }
        }
        break;

    case st::relative_slash:
        if (special && (c == '/' || c == '\\')) {
            state = st::special_authority_ignore_slashes;
        } else if (c == '/') {
            state = st::authority;
        } else {
            copy_authority_from_base();
            reconsume(st::path);
        }
        break;

    // Any number of '/' and '\\' are skipped, so "http:\\\\\\x" still reaches the authority.
    case st::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            reconsume(st::authority);
        }
        break;

    case st::authority:
        if (c == '@') {
            // An earlier '@' belongs to the credentials: it is kept, encoded.
            if (at_sign_seen) (password_token_seen ? url.password_ : url.username_) += "%40";
            at_sign_seen = true;
            for (char ch : buffer) {
                // Only the first ':' splits the username from the password; any later ':' is
                // encoded into the password.
                if (ch == ':' && !password_token_seen) {
                    password_token_seen = true;
                    continue;
                }
                append_encoded(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(ch),
                               userinfo_set);
            }
            buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return "credentials without a host";
            // Rewinds to the start of the text after the last '@', or to the start of the
            // authority if there was none, so the host state reads it again. Example: "host/" with
            // buffer "host" moves back five bytes, and the increment lands on 'h'.
            pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = st::host;
        } else {
            append_run(buffer, [this](int b) {
                return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
            });
        }
        break;

    case st::host:
    case st::hostname:
        // In a setter run on a file URL the host is read by the file host state instead.
        if (has_override && url.scheme_ == "file") {
            reconsume(st::file_host);
        } else if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return "missing host";
            if (has_override && override_state == st::hostname) return "port not allowed here";
            // Hosts of non-special schemes are parsed as opaque hosts.
            auto host = parse_host(std::move(buffer), !special);
            if (!host) return host.error();
            url.host_ = std::move(*host);
            buffer.clear();
            state = st::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            // The terminator is reread by path_start, or stays unread when a setter stops here.
            --pointer;
            if (special && buffer.empty()) return "missing host";
            if (has_override && buffer.empty() && (includes_credentials() || url.port_))
                return "host can't be removed while there are credentials or a port";
            auto host = parse_host(std::move(buffer), !special);
            if (!host) return host.error();
            url.host_ = std::move(*host);
            buffer.clear();
            state = st::path_start;
            if (has_override) done = true;
        } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            // The run stops at '[' and ']', so every bracket arrives here alone and updates
            // inside_brackets.
            append_run(buffer, [this](int b) {
                return b != ':' && b != '/' && b != '?' && b != '#' && b != '[' && b != ']' && !(special && b == '\\');
            });
        }
        break;

    case st::port:
        if (is_ascii_digit(c)) {
            buffer += static_cast<char>(c);
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {
            if (!buffer.empty()) {
                std::uint32_t port = 0;
                for (char d : buffer) {
                    port = port * 10 + static_cast<std::uint32_t>(d - '0');
                    // Checked after each digit, so a long digit string fails instead of wrapping:
                    // "65536" fails at its last digit.
                    if (port > 0xffff) return "port out of range";
                }
                auto value = static_cast<std::uint16_t>(port);
                if (value == default_port(url.scheme_))
                    url.port_.reset();
                else
                    url.port_ = value;
                buffer.clear();
                if (has_override) {
                    done = true;
                    break;
                }
            }
            // A setter run with no digits, such as "abc", fails.
            if (has_override) return "invalid port";
            reconsume(st::path_start);
        } else {
            return "invalid port";
        }
        break;

    case st::file:
        set_scheme("file");
        // File URLs always have a host, empty unless file_host or the base supplies one.
        url.host_ = std::string{};
        if (c == '/' || c == '\\') {
            state = st::file_slash;
        } else if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (take_path_and_query_from_base(c)) {
                // A reference that starts with a drive letter, such as "C:/x", gets a new path
                // instead of one built on the base's path.
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten();
                else
                    url.path_ = std::vector<std::string>{};
                reconsume(st::path);
            }
        } else {
            reconsume(st::path);
        }
        break;

    case st::file_slash:
        if (c == '/' || c == '\\') {
            state = st::file_host;
        } else {
            if (base && base->scheme_ == "file") {
                url.host_ = base->host_;
                auto* base_path = std::get_if<std::vector<std::string>>(&base->path_);
                if (!starts_with_windows_drive_letter(from_pointer()) && base_path && !base_path->empty() &&
                    is_normalized_windows_drive_letter((*base_path)[0]))
                    segments().push_back((*base_path)[0]);
            }
            reconsume(st::path);
        }
        break;

    case st::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer;
            if (!has_override && is_windows_drive_letter(buffer)) {
                // The drive letter stays in the buffer and becomes the first path segment.
                state = st::path;
            } else if (buffer.empty()) {
                url.host_ = std::string{};
                if (has_override) {
                    done = true;
                    break;
                }
                state = st::path_start;
            } else {
                auto host = parse_host(std::move(buffer), !special);
                if (!host) return host.error();
                // A host of "localhost" is stored as the empty host.
                if (*host == "localhost") host->clear();
                url.host_ = std::move(*host);
                if (has_override) {
                    done = true;
                    break;
                }
                buffer.clear();
                state = st::path_start;
            }
        } else {
            buffer += static_cast<char>(c);
        }
        break;

    case st::path_start:
        if (special) {
            state = st::path;
            // A special path always starts with a slash: a leading '/' or '\\' is consumed, and
            // any other byte is reread as the start of a segment.
            if (c != '/' && c != '\\') --pointer;
        } else if (!has_override && c == '?') {
            begin_query();
        } else if (!has_override && c == '#') {
            begin_fragment();
        } else if (c != eof) {
            state = st::path;
            if (c != '/') --pointer;
        } else if (has_override && !url.host_) {
            segments().emplace_back();
        }
        break;

    case st::path:
        if (c == eof || c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'))) {
            // A segment that ends without a slash still adds an empty segment after "." or "..",
            // so the trailing slash stays: "/a/b/.." gives ["a", ""], which is "/a/".
            bool slash = c == '/' || (special && c == '\\');
            auto& path = segments();
            if (is_double_dot_segment(buffer)) {
                shorten();
                if (!slash) path.emplace_back();
            } else if (is_single_dot_segment(buffer)) {
                if (!slash) path.emplace_back();
            } else {
                // "C|" as the first segment of a file path is stored as "C:".
                if (url.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                path.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?') {
                begin_query();
            }
            if (c == '#') {
                begin_fragment();
            }
        } else {
            // In a setter run '?' and '#' are not terminators and stay in the segment.
            append_encoded_run(buffer, path_set, [this](int b) {
                return b != '/' && !(special && b == '\\') && (has_override || (b != '?' && b != '#'));
            });
        }
        break;

    case st::opaque_path:
        if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c == ' ') {
            // A space before '?' or '#' would end the path once the query and fragment are
            // removed, and be trimmed off when the href is parsed again; so it is kept encoded.
            int next = at(pointer + 1);
            opaque_path() += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != eof) {
            // Only C0 controls and bytes above ASCII are encoded, per the C0 control set.
            append_encoded(opaque_path(), static_cast<unsigned char>(c), c0_control_set);
        }
        break;

    case st::query:
        // With UTF-8 as the only encoding the query can be encoded as it is read.
        if (c != eof && (has_override || c != '#')) {
            // Makes the query present when this state was reached without begin_query, as in a
            // setter run.
            if (!url.query_) url.query_.emplace();
            // Special schemes use their own encode set, which differs from the one for other
            // schemes.
            append_encoded_run(*url.query_, special ? special_query_set : query_set,
                               [this](int b) { return has_override || b != '#'; });
        } else if (c == '#') {
            begin_fragment();
        }
        break;

    case st::fragment:
        if (c != eof) {
            if (!url.fragment_) url.fragment_.emplace();
            // Every byte, '#' included, belongs to the fragment.
            append_encoded_run(*url.fragment_, fragment_set, [](int) { return true; });
        }
        break;
    }
    return nullptr;
}

// Trims the input and removes tabs and newlines before parsing into a fresh record; on failure the
// error text is returned and nothing is kept.
std::expected<Url, std::string> Url::parse(std::string_view input, const Url* base) {
    std::string storage;
    std::string_view prepared = prepare_input(input, true, true, storage);
    Url url;
    parser p(prepared, base, url, std::nullopt);
    if (const char* error = p.run()) return std::unexpected(std::string(error));
    return url;
}

// Maps the public state to the parser's and runs on this record with no base and no trimming;
// false means the setter's input was refused.
bool Url::parse_with_override(std::string_view input, State state_override) {
    using st = parser::st;
    st state = st::scheme_start;
    switch (state_override) {
    case State::scheme_start: state = st::scheme_start; break;
    case State::authority: state = st::authority; break;
    case State::host: state = st::host; break;
    case State::hostname: state = st::hostname; break;
    case State::port: state = st::port; break;
    case State::path_start: state = st::path_start; break;
    case State::path: state = st::path; break;
    case State::opaque_path: state = st::opaque_path; break;
    case State::query: state = st::query; break;
    case State::fragment: state = st::fragment; break;
    }
    std::string storage;
    std::string_view prepared = prepare_input(input, false, true, storage);
    parser p(prepared, nullptr, *this, state);
    return p.run() == nullptr;
}

// ---- Serializers ----------------------------------------------------------------------------

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href() const {
    std::string out;
    // Only a capacity hint: 3 counts ":" and "//", 2 the ':' and '@' of credentials, and 6 a ':'
    // with up to five port digits.
    std::size_t estimate = scheme_.size() + 3 + username_.size() + password_.size() + 2 +
                           (host_ ? host_->size() : 0) + 6 + (query_ ? query_->size() + 1 : 0) +
                           (fragment_ ? fragment_->size() + 1 : 0);
    if (auto* path = std::get_if<std::string>(&path_))
        estimate += path->size();
    else
        for (const auto& segment : std::get<std::vector<std::string>>(path_)) estimate += segment.size() + 1;
    out.reserve(estimate);
    out += scheme_;
    out += ':';
    // The "//" authority part is written only when a host exists, even an empty one.
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += '@';
        }
        out += *host_;
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
    }
    if (auto* path = std::get_if<std::vector<std::string>>(&path_)) {
        // Keeps a path starting with an empty segment from reading as a host when parsed again.
        if (!host_ && path->size() > 1 && (*path)[0].empty()) out += "/.";
        for (const auto& segment : *path) {
            out += '/';
            out += segment;
        }
    } else {
        out += std::get<std::string>(path_);
    }
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

std::string Url::protocol() const { return scheme_ + ':'; }

std::string Url::host() const {
    if (!host_) return {};
    if (!port_) return *host_;
    return *host_ + ':' + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(std::string{}); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string{}; }

std::string Url::pathname() const {
    if (auto* path = std::get_if<std::string>(&path_)) return *path;
    std::string out;
    for (const auto& segment : std::get<std::vector<std::string>>(path_)) {
        out += '/';
        out += segment;
    }
    return out;
}

// An empty query yields "" just as a missing one does; hash() does the same for the fragment.
std::string Url::search() const { return query_ && !query_->empty() ? '?' + *query_ : std::string{}; }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string{}; }

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // Without blob URL entries, the origin is the one of the URL in the path, for http(s).
        auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    // These schemes give a scheme, host and port origin; "file" and every other scheme give
    // "null".
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
        std::string out = scheme_ + "://" + host_.value_or(std::string{});
        if (port_) out += ':' + std::to_string(*port_);
        return out;
    }
    return "null";
}

// ---- Setters --------------------------------------------------------------------------------

namespace {

bool cannot_have_username_password_port(const Url& url) {
    const auto& host = url.serialized_host();
    // True when there is no host, when the host is empty, or when the scheme is "file".
    return !host || host->empty() || url.scheme() == "file";
}

std::string userinfo_encoded(std::string_view value) {
    std::string storage;
    // Invalid UTF-8 is replaced, but nothing is trimmed and tabs stay, so they get encoded with
    // the userinfo set.
    std::string_view text = prepare_input(value, false, false, storage);
    std::string out;
    out.reserve(text.size());
    append_encoded(out, text, userinfo_set);
    return out;
}

}  // namespace

void Url::set_href(std::string_view value) {
    // If the new text does not parse, the URL is left unchanged.
    if (auto parsed = parse(value)) *this = std::move(*parsed);
}

void Url::set_protocol(std::string_view value) {
    std::string input(value);
    // The added ':' lets the scheme state end the scheme and stop; "https:foo" becomes
    // "https:foo:", which stops at the first ':'.
    input += ':';
    parse_with_override(input, State::scheme_start);
}

void Url::set_username(std::string_view value) {
    if (cannot_have_username_password_port(*this)) return;
    username_ = userinfo_encoded(value);
}

void Url::set_password(std::string_view value) {
    if (cannot_have_username_password_port(*this)) return;
    password_ = userinfo_encoded(value);
}

void Url::set_host(std::string_view value) {
    // URLs with an opaque path have no host to set; set_hostname and set_pathname return early for
    // the same reason.
    if (has_opaque_path()) return;
    parse_with_override(value, State::host);
}

void Url::set_hostname(std::string_view value) {
    if (has_opaque_path()) return;
    parse_with_override(value, State::hostname);
}

void Url::set_port(std::string_view value) {
    if (cannot_have_username_password_port(*this)) return;
    // An empty value clears the port; a non-empty value must start with a digit, or the setter run
    // refuses it.
    if (value.empty()) {
        port_.reset();
        return;
    }
    parse_with_override(value, State::port);
}

void Url::set_pathname(std::string_view value) {
    if (has_opaque_path()) return;
    // Cleared first, so the new segments replace the old path rather than extend it.
    path_ = std::vector<std::string>{};
    parse_with_override(value, State::path_start);
}

void Url::set_search(std::string_view value) { set_query_or_fragment(&Url::query_, '?', State::query, value); }

void Url::set_hash(std::string_view value) { set_query_or_fragment(&Url::fragment_, '#', State::fragment, value); }

void Url::set_query_or_fragment(std::optional<std::string> Url::*component, char marker, State state,
                                std::string_view value) {
    if (value.empty()) {
        (this->*component).reset();
        return;
    }
    if (value.front() == marker) value.remove_prefix(1);
    // Set to an empty, present value before parsing, so set_search("?") leaves an empty query,
    // which search() reports as "".
    this->*component = std::string{};
    parse_with_override(value, state);
}

}  // namespace trellis
