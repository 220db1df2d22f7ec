#include "config/config_json.h"

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varnix {
namespace {

using json = nlohmann::json;

// The members in declaration order; a container's array form fills them by position.
enum class Field : unsigned { store, base_domain, printers, documents, labels, receipts, skipped };

Field field_named(bool in_printers, std::string_view key) {
    if (in_printers) {
        if (key == "documents") return Field::documents;
        if (key == "labels") return Field::labels;
        if (key == "receipts") return Field::receipts;
    } else {
        if (key == "store") return Field::store;
        if (key == "base_domain") return Field::base_domain;
        if (key == "printers") return Field::printers;
    }
    return Field::skipped;
}

// A SAX handler that fills an AppConfig while the parser reads; returning false ends the parse
// as failed. It keeps only a counter for skipped values, so nesting depth costs no stack.
class ConfigReader {
public:
    AppConfig take() { return std::move(config_); }

    bool null() { return scalar(nullptr, true); }
    bool boolean(bool) { return scalar(nullptr, false); }
    bool number_integer(json::number_integer_t) { return scalar(nullptr, false); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr, false); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(nullptr, false); }
    bool string(json::string_t& value) { return scalar(&value, false); }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return start_container(false); }
    bool start_array(std::size_t) { return start_container(true); }
    bool end_object() { return end_container(); }
    bool end_array() { return end_container(); }

    bool key(json::string_t& name) {
        if (skip_depth_ > 0) return true;
        Frame& top = frames_.back();
        const Field field = field_named(top.in_printers, name);
        if (field != Field::skipped) {
            const unsigned bit = 1u << static_cast<unsigned>(field);
            if (top.seen & bit) return false;
            top.seen |= bit;
        }
        top.pending = field;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        bool is_array;
        bool in_printers;
        unsigned next_index = 0;
        unsigned seen = 0;
        Field pending = Field::skipped;
    };

    // The field the value now starting belongs to; nothing when there is no room for it
    // (a scalar as the whole document, or a fourth array element).
    std::optional<Field> next_field() {
        if (frames_.empty()) return std::nullopt;
        Frame& top = frames_.back();
        if (!top.is_array) return top.pending;
        if (top.next_index == 3) return std::nullopt;
        const unsigned first = top.in_printers ? static_cast<unsigned>(Field::documents) : 0u;
        return static_cast<Field>(first + top.next_index++);
    }

    std::string& text_field(Field field) {
        switch (field) {
        case Field::documents: return config_.printers.documents;
        case Field::labels: return config_.printers.labels;
        case Field::receipts: return config_.printers.receipts;
        default: return config_.base_domain;
        }
    }

    bool scalar(json::string_t* text, bool is_null) {
        if (skip_depth_ > 0) return true;
        const auto field = next_field();
        if (!field) return false;
        switch (*field) {
        case Field::skipped: return true;
        case Field::printers: return false;
        case Field::store:
            if (is_null) {
                config_.store.reset();
                return true;
            }
            if (!text) return false;
            config_.store = std::move(*text);
            return true;
        default:
            if (!text) return false;
            text_field(*field) = std::move(*text);
            return true;
        }
    }

    bool start_container(bool is_array) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (frames_.empty()) {
            frames_.push_back({is_array, false});
            return true;
        }
        const auto field = next_field();
        if (!field) return false;
        if (*field == Field::skipped) {
            skip_depth_ = 1;
            return true;
        }
        if (*field != Field::printers) return false;
        frames_.push_back({is_array, true});
        return true;
    }

    bool end_container() {
        if (skip_depth_ > 0)
            --skip_depth_;
        else
            frames_.pop_back();
        return true;
    }

    AppConfig config_;
    std::vector<Frame> frames_;
    std::size_t skip_depth_ = 0;
};

// The library's string escaping is exactly the file's: lower-case \u00xx for control
// characters without a short form, everything else (solidus, U+007F, non-ASCII) as is.
std::string dump(const AppConfig& config, int indent) {
    try {
        return config_json(config).dump(indent);
    } catch (const nlohmann::json::exception&) {
        // Only a text that is not UTF-8 gets here, which no caller may hand over.
        throw std::logic_error("serialize config");
    }
}

}  // namespace

nlohmann::ordered_json config_json(const AppConfig& config) {
    using ordered_json = nlohmann::ordered_json;
    return {
        {"store", config.store ? ordered_json(*config.store) : ordered_json(nullptr)},
        {"base_domain", config.base_domain},
        {"printers",
         {{"documents", config.printers.documents},
          {"labels", config.printers.labels},
          {"receipts", config.printers.receipts}}},
    };
}

std::string config_file_text(const AppConfig& config) { return dump(config, 2); }

std::string to_compact_json(const AppConfig& config) { return dump(config, -1); }

std::optional<AppConfig> parse_config_json(std::string_view text) {
    // The library would skip a byte-order mark, and it takes a NUL byte for the end of the
    // input, which would let anything after one pass unread.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    ConfigReader reader;
    if (!json::sax_parse(text.data(), text.data() + text.size(), &reader)) return std::nullopt;
    return reader.take();
}

}  // namespace varnix
