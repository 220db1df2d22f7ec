// ECMAScript regular expressions (the "v" flag's syntax) rewritten for RE2.
//
// Every character class, escape and '.' is computed as an explicit set of code points with ICU
// and written out as ranges, so that RE2 gives them ECMAScript's meaning (its own \s, '.' and
// property tables differ). With ignore case each set is closed over case first, which makes the
// set operations and complements of the "vi" flags come out as ECMAScript defines them.
// Whatever RE2 can't match (lookaround, back-references, strings in classes) is an error.

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>

#include "trellis/base/utf.h"
#include "trellis/url/url_pattern_internal.h"

namespace trellis::url_pattern_detail {

namespace {

// Deleter that lets std::unique_ptr close a USet with uset_close, so each Set frees its ICU set
// when it goes out of scope.
struct SetCloser {
    void operator()(USet* s) const { uset_close(s); }
};
using Set = std::unique_ptr<USet, SetCloser>;

// Both bounds are inclusive: make_set('0', '9') holds the ten ASCII digits.
Set make_set(UChar32 from, UChar32 to) { return Set(uset_open(from, to)); }
Set empty_set() { return Set(uset_openEmpty()); }

// The largest Unicode code point; a set over 0..max_code_point is every code point.
constexpr UChar32 max_code_point = 0x10FFFF;

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// Expects is_hex(c) to hold. For a letter, OR-ing 0x20 makes it lowercase: 'F' (0x46) becomes 'f'
// (0x66), and 'f' - 'a' + 10 gives 15.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
// The characters that an identity escape such as \. may stand for. '/' is accepted separately in
// character_escape.
bool is_syntax_character(char c) { return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos; }

// The binary properties ECMAScript accepts in \p{...}, by long and short name.
constexpr std::string_view binary_property_names[] = {
    "ASCII", "ASCII_Hex_Digit", "AHex", "Alphabetic", "Alpha", "Any", "Assigned", "Bidi_Control", "Bidi_C",
    "Bidi_Mirrored", "Bidi_M", "Case_Ignorable", "CI", "Cased", "Changes_When_Casefolded", "CWCF",
    "Changes_When_Casemapped", "CWCM", "Changes_When_Lowercased", "CWL", "Changes_When_NFKC_Casefolded", "CWKCF",
    "Changes_When_Titlecased", "CWT", "Changes_When_Uppercased", "CWU", "Dash", "Default_Ignorable_Code_Point", "DI",
    "Deprecated", "Dep", "Diacritic", "Dia", "Emoji", "Emoji_Component", "EComp", "Emoji_Modifier", "EMod",
    "Emoji_Modifier_Base", "EBase", "Emoji_Presentation", "EPres", "Extended_Pictographic", "ExtPict", "Extender",
    "Ext", "Grapheme_Base", "Gr_Base", "Grapheme_Extend", "Gr_Ext", "Hex_Digit", "Hex", "IDS_Binary_Operator",
    "IDSB", "IDS_Trinary_Operator", "IDST", "ID_Continue", "IDC", "ID_Start", "IDS", "Ideographic", "Ideo",
    "Join_Control", "Join_C", "Logical_Order_Exception", "LOE", "Lowercase", "Lower", "Math",
    "Noncharacter_Code_Point", "NChar", "Pattern_Syntax", "Pat_Syn", "Pattern_White_Space", "Pat_WS",
    "Quotation_Mark", "QMark", "Radical", "Regional_Indicator", "RI", "Sentence_Terminal", "STerm", "Soft_Dotted",
    "SD", "Terminal_Punctuation", "Term", "Unified_Ideograph", "UIdeo", "Uppercase", "Upper", "Variation_Selector",
    "VS", "White_Space", "space", "XID_Continue", "XIDC", "XID_Start", "XIDS"};

// ICU looks names up loosely; ECMAScript wants one of the exact aliases.
bool is_exact_value_alias(UProperty property, int32_t value, std::string_view name) {
    // Each choice asks ICU for one alias of the value. Choices with no alias give null and are
    // skipped. A name that ICU's loose lookup resolved but that equals no alias exactly is
    // refused.
    for (int choice = 0; choice < 8; ++choice) {
        const char* alias = u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
        if (alias && name == alias) return true;
    }
    return false;
}

// Gives the code points whose property has the named value. It gives nullopt when the name is
// unknown, is not an exact alias, or ICU fails. With UCHAR_GENERAL_CATEGORY_MASK a group value
// such as "L" takes in every category under it.
std::optional<Set> value_set(UProperty property, const std::string& value) {
    const int32_t v = u_getPropertyValueEnum(property, value.c_str());
    if (v == UCHAR_INVALID_CODE || !is_exact_value_alias(property, v, value)) return std::nullopt;
    Set s = empty_set();
    UErrorCode err = U_ZERO_ERROR;
    uset_applyIntPropertyValue(s.get(), property, v, &err);
    if (U_FAILURE(err)) return std::nullopt;
    return s;
}

// body is the text between the braces of \p{...}. In "name=value" form only General_Category,
// Script and Script_Extensions (long or short name) are accepted. A lone name is tried first as a
// General_Category value (\p{Lu}) and then as a binary property from the list above.
std::optional<Set> property_set(std::string_view body) {
    if (auto eq = body.find('='); eq != std::string_view::npos) {
        const std::string_view name = body.substr(0, eq);
        const std::string value(body.substr(eq + 1));
        if (name == "General_Category" || name == "gc") return value_set(UCHAR_GENERAL_CATEGORY_MASK, value);
        if (name == "Script" || name == "sc") return value_set(UCHAR_SCRIPT, value);
        if (name == "Script_Extensions" || name == "scx") return value_set(UCHAR_SCRIPT_EXTENSIONS, value);
        return std::nullopt;
    }
    const std::string name(body);
    if (auto s = value_set(UCHAR_GENERAL_CATEGORY_MASK, name)) return s;
    if (std::find(std::begin(binary_property_names), std::end(binary_property_names), body) ==
        std::end(binary_property_names))
        return std::nullopt;
    // Any, ASCII and Assigned are built here directly and are not looked up as ICU binary
    // properties. Assigned is every code point outside category Cn.
    if (name == "Any") return make_set(0, max_code_point);
    if (name == "ASCII") return make_set(0, 0x7F);
    if (name == "Assigned") {
        auto s = value_set(UCHAR_GENERAL_CATEGORY_MASK, "Cn");
        uset_complement(s->get());
        return s;
    }
    // The name must resolve to a binary property. A listed name that ICU maps to some other kind
    // of property is refused.
    const UProperty property = u_getPropertyEnum(name.c_str());
    if (property < UCHAR_BINARY_START || property >= UCHAR_BINARY_LIMIT) return std::nullopt;
    Set s = empty_set();
    UErrorCode err = U_ZERO_ERROR;
    // Value 1 is the property's true value, so the set holds exactly the code points that have the
    // property.
    uset_applyIntPropertyValue(s.get(), property, 1, &err);
    if (U_FAILURE(err)) return std::nullopt;
    return s;
}

// Written out explicitly so that \s means the same as in ECMAScript and not RE2's own \s. It holds
// the single code points listed plus the range U+2000..U+200A.
Set whitespace_set() {
    Set s = empty_set();
    for (UChar32 c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF})
        uset_add(s.get(), c);
    uset_addRange(s.get(), 0x2000, 0x200A);
    return s;
}

// Only ASCII letters, digits and '_'. With ignore case, leaf() later adds the case variants of
// these, which can lie outside ASCII.
Set word_set() {
    Set s = make_set('a', 'z');
    uset_addRange(s.get(), 'A', 'Z');
    uset_addRange(s.get(), '0', '9');
    uset_add(s.get(), '_');
    return s;
}

// ---------------------------------------------------------------------------------------------
// The expression as a tree, rewritten for RE2.
//
// ECMAScript and RE2 agree on what an expression matches, not always on how. ECMAScript refuses
// an iteration past a quantifier's minimum that matches the empty string and goes on to the atom's
// next choice, where RE2 takes it: "(.*)?" leaves its group undefined on "" in ECMAScript and sets
// it to "" in RE2, and "(?:b*|a)?(a?)" gives its group "" in ECMAScript, "a" in RE2. So an atom that
// can match "" is repeated past its minimum only through its non-empty choices, written out in the
// order ECMAScript tries them. A group copied by that rewriting is read from the copy that took
// part furthest into the input, the last iteration's.

struct Node;
using Sequence = std::vector<Node>;

// One element of the parsed expression. An atom's text is already RE2 syntax (a code point or a
// bracketed class). min/max/greedy hold its quantifier, with max set to unbounded for no upper
// limit.
struct Node {
    enum class Kind { atom, assertion, group };
    static constexpr int unbounded = -1;

    Kind kind = Kind::atom;
    std::string text;                    // atom: one code point or set; assertion: ^ $ \b \B
    int capture = 0;                     // group: its ECMAScript number, or 0
    std::vector<Sequence> alternatives;  // group
    bool body_nullable = false;          // group: one pass through it can match ""
    int min = 1, max = 1;
    bool greedy = true;

    // Whether the node can match "": any optional node, any assertion (it is zero-width), or a
    // group one of whose alternatives can. An atom with a minimum of 1 or more never can.
    bool nullable() const { return min == 0 || kind == Kind::assertion || (kind == Kind::group && body_nullable); }
};

// True when every element can match "". This includes the empty sequence.
bool all_nullable(const Sequence& s) {
    return std::all_of(s.begin(), s.end(), [](const Node& n) { return n.nullable(); });
}

// A group built here is non-capturing unless a number is given and is quantified exactly once.
// body_nullable is worked out from the alternatives before they are moved in.
Node group_of(std::vector<Sequence> alternatives, int capture = 0) {
    Node g;
    g.kind = Node::Kind::group;
    g.capture = capture;
    g.body_nullable = std::any_of(alternatives.begin(), alternatives.end(), all_nullable);
    g.alternatives = std::move(alternatives);
    return g;
}

// captures is the number of ECMAScript groups. inexact_ gets one more slot so that it can be
// indexed by group number, leaving index 0 unused.
class Rewriter {
public:
    explicit Rewriter(int captures) : inexact_(static_cast<std::size_t>(captures) + 1, false) {}

    // mark runs first on the original tree. Rewriting loops stop early once work_ passes max_work,
    // so the budget check after rewrite rejects a result that may be incomplete.
    std::expected<Re2Translation, std::string> run(const Node& root) {
        mark(root, false, false);
        const Sequence rewritten = rewrite(root);
        if (work_ > max_work) return std::unexpected(std::string("regular expression too large to rewrite for RE2"));
        Re2Translation t;
        // The whole expression is written without a group around it, as it was read.
        if (rewritten.size() == 1 && rewritten[0].kind == Node::Kind::group && !rewritten[0].capture &&
            rewritten[0].min == 1 && rewritten[0].max == 1) {
            // The alternatives of the outermost group are joined with '|' at the top level, so no
            // (?:...) wraps the whole pattern.
            for (std::size_t i = 0; i < rewritten[0].alternatives.size(); ++i) {
                if (i) t.pattern += '|';
                emit(rewritten[0].alternatives[i], t.pattern);
            }
        } else {
            emit(rewritten, t.pattern);
        }
        // groups maps each ECMAScript group to the RE2 group numbers written for it, 1-based in
        // RE2 order. With written_ = {1, 2, 1}, group 1 gets {1, 3} and group 2 gets {2}. A group
        // never written gets an empty list.
        t.groups.resize(inexact_.size() - 1);
        for (std::size_t i = 0; i < written_.size(); ++i)
            t.groups[static_cast<std::size_t>(written_[i]) - 1].push_back(static_cast<int>(i) + 1);
        // Drops the unused slot 0, so inexact[k] is about ECMAScript group k + 1.
        t.inexact.assign(inexact_.begin() + 1, inexact_.end());
        return t;
    }

private:
    // Paths through an expression in ECMAScript's order, cut into runs that all match "" (empty)
    // or none of which does; each run is a list of alternatives.
    struct Run {
        // Paths in the order ECMAScript tries them; all of them match "" when empty is set, none
        // of them when it is clear.
        std::vector<Sequence> alternatives;
        bool empty;
    };
    using Runs = std::vector<Run>;

    // A bound of 262,144 on work_. Rewriting can multiply the paths of nested nullable parts, and
    // past this bound the translation is refused.
    static constexpr std::size_t max_work = 1 << 18;

    // A group in a repetition that an iteration may pass by (in another alternative, or in an
    // optional part) keeps in RE2 the value of an earlier iteration that ECMAScript forgets.
    void mark(const Node& n, bool in_loop, bool fragile) {
        // Only groups can contain captures; atoms and assertions carry nothing to mark.
        if (n.kind != Node::Kind::group) return;
        // An optional group inside a loop can be skipped by one iteration after an earlier
        // iteration set it.
        if (n.min == 0 && in_loop) fragile = true;
        if (n.capture && fragile) inexact_[static_cast<std::size_t>(n.capture)] = true;
        // A group that can repeat puts everything inside it in a loop. A plain ( ) or ( )? does
        // not.
        if (n.max == Node::unbounded || n.max > 1) in_loop = true;
        // Inside a loop, an iteration that takes one alternative passes the others by. In
        // (?:(a)|b)* the outer group sets in_loop, its two alternatives set branches, and so group
        // 1 is marked inexact.
        const bool branches = n.alternatives.size() > 1 && in_loop;
        for (const Sequence& a : n.alternatives)
            for (const Node& x : a) mark(x, in_loop, fragile || branches);
    }

    // Each node can become one or two nodes, so their rewrites are joined end to end.
    Sequence rewrite(const Sequence& s) {
        Sequence out;
        for (const Node& n : s) {
            Sequence r = rewrite(n);
            std::move(r.begin(), r.end(), std::back_inserter(out));
        }
        return out;
    }

    // Atoms, assertions, groups whose body can't match "", and groups with a fixed count are kept
    // as they are, with only their alternatives rewritten. Otherwise the group is split. For
    // (?:b*|a)?, the non-empty choices of one pass are b+ and a, so the output is (?:b+|a)?.
    Sequence rewrite(const Node& n) {
        if (n.kind != Node::Kind::group) return {n};
        Node g = n;
        for (Sequence& a : g.alternatives) a = rewrite(a);
        if (!n.body_nullable || n.max == n.min) return {std::move(g)};
        // The minimum as written (ECMAScript takes those iterations empty or not), then at most
        // the rest of the iterations, none of them empty.
        Sequence out;
        // May be empty, as in (?:)*. Then nothing is written past the minimum, because every
        // further iteration could only match "", and ECMAScript refuses those.
        std::vector<Sequence> non_empty = non_empty_choices(body(n));
        // The first part keeps the written body and repeats it exactly min times. For example,
        // (?:a|){2,5} becomes (?:a|){2} followed by (?:a){0,3}.
        if (n.min > 0) {
            g.max = n.min;
            out.push_back(std::move(g));
        }
        if (!non_empty.empty()) out.push_back(repeat(group_of(std::move(non_empty)), 0, remaining(n), n.greedy));
        return out;
    }

    // One pass through the node. A capture number is kept, and the quantifier is reset to exactly
    // once, greedy.
    static Node body(const Node& n) {
        Node b = n;
        b.min = b.max = 1;
        b.greedy = true;
        return b;
    }
    // The iterations allowed past the minimum: {2,5} leaves 3, and an unbounded maximum stays
    // unbounded.
    static int remaining(const Node& n) { return n.max == Node::unbounded ? Node::unbounded : n.max - n.min; }
    static Node repeat(Node n, int min, int max, bool greedy) {
        n.min = min;
        n.max = max;
        n.greedy = greedy;
        return n;
    }

    // Every path through n that consumes at least one character, in ECMAScript's order. The runs
    // that match "" are dropped.
    std::vector<Sequence> non_empty_choices(const Node& n) {
        std::vector<Sequence> out;
        for (Run& r : runs(n))
            if (!r.empty) std::move(r.alternatives.begin(), r.alternatives.end(), std::back_inserter(out));
        return out;
    }

    // A run with one path is written inline. Several paths are wrapped in a non-capturing group,
    // keeping their order.
    static Sequence sequence_of(const Run& r) {
        if (r.alternatives.size() == 1) return r.alternatives.front();
        return {group_of(r.alternatives)};
    }

    // Every path added counts towards work_. A path with the same emptiness as the last run joins
    // that run, so neighbouring runs always differ in emptiness.
    void add(Runs& runs, Sequence s, bool empty) {
        work_ += s.size() + 1;
        if (!runs.empty() && runs.back().empty == empty) runs.back().alternatives.push_back(std::move(s));
        else runs.push_back({{std::move(s)}, empty});
    }

    // The runs of "first" followed by an expression with the given runs, rewritten as "rest".
    Runs then(const Runs& first, const Runs& rest_runs, const Sequence& rest) {
        Runs out;
        for (const Run& f : first) {
            // Stops early once the budget is spent. run() then reports the expression as too
            // large.
            if (work_ > max_work) break;
            Sequence head = sequence_of(f);
            if (!f.empty) {
                Sequence s = head;
                s.insert(s.end(), rest.begin(), rest.end());
                add(out, std::move(s), false);
                continue;
            }
            for (const Run& r : rest_runs) {
                Sequence s = head;
                Sequence tail = sequence_of(r);
                s.insert(s.end(), tail.begin(), tail.end());
                add(out, std::move(s), r.empty);
            }
        }
        return out;
    }

    // Walks the sequence from its end, so rest always holds the rewritten suffix after the current
    // element. It starts from one empty run holding the empty sequence, which is what an empty
    // sequence matches.
    Runs runs(const Sequence& s) {
        Runs acc{{{Sequence()}, true}};
        Sequence rest;
        for (auto it = s.rbegin(); it != s.rend() && work_ <= max_work; ++it) {
            acc = then(runs(*it), acc, rest);
            Sequence r = rewrite(*it);
            r.insert(r.end(), rest.begin(), rest.end());
            rest = std::move(r);
        }
        return acc;
    }

    // An assertion is one path that matches "". A node that can't match "" is one non-empty path.
    Runs runs(const Node& n) {
        Runs out;
        if (n.kind == Node::Kind::assertion) {
            add(out, {n}, true);
            return out;
        }
        if (!n.nullable()) {
            add(out, rewrite(n), false);
            return out;
        }
        // Each alternative's runs are added in order. A non-capturing group is flattened into its
        // paths. A capturing group is written again around each run's paths, and these copies are
        // what groups maps back to one ECMAScript number.
        if (n.min == 1 && n.max == 1) {  // a group that can match ""
            for (const Sequence& a : n.alternatives)
                for (Run& r : runs(a)) {
                    if (!n.capture) {
                        for (Sequence& s : r.alternatives) add(out, std::move(s), r.empty);
                    } else {
                        add(out, {group_of(std::move(r.alternatives), n.capture)}, r.empty);
                    }
                }
            return out;
        }
        // A repetition: its minimum as written, then the iterations past it, none of them empty.
        const Node one = body(n);
        Runs tail;
        Sequence tail_rewritten;
        if (n.max != n.min) {
            std::optional<Node> once;
            if (n.kind == Node::Kind::group && n.body_nullable) {
                std::vector<Sequence> non_empty = non_empty_choices(one);
                if (!non_empty.empty()) once = group_of(std::move(non_empty));
            } else {
                once = rewrite(one).front();
            }
            if (once) {
                tail_rewritten = {repeat(*once, 0, remaining(n), n.greedy)};
                Sequence at_least_once{repeat(*once, 1, remaining(n), n.greedy)};
                // A greedy repetition tries more iterations before stopping, so its non-empty run
                // comes first. A lazy one tries stopping first.
                if (!n.greedy) add(tail, {}, true);
                add(tail, std::move(at_least_once), false);
                if (n.greedy) add(tail, {}, true);
            }
        }
        // With a fixed count, or no non-empty iteration, what follows the minimum matches only "".
        if (tail.empty()) add(tail, {}, true);
        // Puts the min written passes in front of the tail one at a time, keeping tail_rewritten
        // in step as the text that follows. The loop stops if the budget runs out.
        for (int i = 0; i < n.min && work_ <= max_work; ++i) {
            tail = then(runs(one), tail, tail_rewritten);
            Sequence r = rewrite(one);
            r.insert(r.end(), tail_rewritten.begin(), tail_rewritten.end());
            tail_rewritten = std::move(r);
        }
        return tail;
    }

    // Writes RE2 syntax. A capturing group records its number as its '(' is written. This is the
    // order in which RE2 numbers groups, so written_[i] belongs to RE2 group i + 1.
    void emit(const Sequence& s, std::string& out) {
        for (const Node& n : s) emit(n, out);
    }

    void emit(const Node& n, std::string& out) {
        if (n.kind == Node::Kind::group) {
            if (n.capture) {
                out += '(';
                written_.push_back(n.capture);
            } else {
                out += "(?:";
            }
            for (std::size_t i = 0; i < n.alternatives.size(); ++i) {
                if (i) out += '|';
                emit(n.alternatives[i], out);
            }
            out += ')';
        } else {
            out += n.text;
        }
        // The shortest RE2 form of each quantifier: {0,} is '*', {1,} is '+', {0,1} is '?', and
        // min 2 with max 5 is written {2,5}.
        if (n.min == 1 && n.max == 1) return;
        if (n.min == 0 && n.max == Node::unbounded) out += '*';
        else if (n.min == 1 && n.max == Node::unbounded) out += '+';
        else if (n.min == 0 && n.max == 1) out += '?';
        else if (n.max == Node::unbounded) out += "{" + std::to_string(n.min) + ",}";
        else if (n.min == n.max) out += "{" + std::to_string(n.min) + "}";
        else out += "{" + std::to_string(n.min) + "," + std::to_string(n.max) + "}";
        // A lazy quantifier takes RE2's '?' suffix, after any of the forms above.
        if (!n.greedy) out += '?';
    }

    // Set by mark, for groups whose RE2 value may differ from ECMAScript's in a repetition.
    std::vector<bool> inexact_;  // by ECMAScript group number
    std::vector<int> written_;   // the ECMAScript number of each RE2 group, in RE2's order
    // Paths added while splitting; compared against max_work.
    std::size_t work_ = 0;
};

// Reads the pattern left to right in one pass. tree_ holds the groups being read and frames_ holds
// the current alternative of each. Inside brackets, class_stack_ takes over. The finished tree
// goes to Rewriter.
class Translator {
public:
    Translator(std::string_view source, bool ignore_case) : src_(source), ignore_case_(ignore_case) {}

    std::expected<Re2Translation, std::string> run() {
        // The whole pattern is an alternative with no parent (-1) in a disjunction of its own. Its
        // Frame is the implicit outer group.
        frames_.push_back(new_alternative(-1, next_disjunction_++, 0));
        tree_.emplace_back();
        while (pos_ < src_.size()) {
            if (auto r = step(); !r) return std::unexpected(r.error() + " in regular expression");
        }
        if (!class_stack_.empty()) return std::unexpected(std::string("unterminated character class in regular expression"));
        if (frames_.size() != 1) return std::unexpected(std::string("unterminated group in regular expression"));
        // After the loop only the outermost frame is left, and it becomes the root group.
        // next_capture_ - 1 is the number of capturing groups read.
        Node root = close_frame();
        return Rewriter(next_capture_ - 1).run(root);
    }

private:
    // One alternative of a disjunction, inside the alternative that holds its group.
    struct Alternative {
        // Index of the alternative that holds the group of this disjunction, or -1 at the top.
        int parent;
        // A number unique to each group (and to the whole pattern), shared by all of its
        // alternatives.
        int disjunction;
        // The position of this alternative within its disjunction, counting from 0 at each '|'.
        int alternative;
    };
    int new_alternative(int parent, int disjunction, int alternative) {
        alternatives_.push_back({parent, disjunction, alternative});
        return static_cast<int>(alternatives_.size()) - 1;
    }
    // The alternatives from the outermost one down to node.
    std::vector<int> chain(int node) const {
        std::vector<int> c;
        for (; node >= 0; node = alternatives_[node].parent) c.push_back(node);
        std::reverse(c.begin(), c.end());
        return c;
    }
    // Two groups may share a name only when alternatives keep them apart.
    bool can_both_participate(int a, int b) const {
        // The chains are compared from the top down. At the first level where they differ,
        // different disjunctions mean two groups side by side in one alternative, which can both
        // take part. Different alternatives of one disjunction exclude each other. For example,
        // (?<n>a)|(?<n>b) is allowed and (?<n>a)(?<n>b) is not.
        const std::vector<int> ca = chain(a), cb = chain(b);
        for (std::size_t k = 0; k < ca.size() && k < cb.size(); ++k) {
            const Alternative& x = alternatives_[ca[k]];
            const Alternative& y = alternatives_[cb[k]];
            if (x.disjunction != y.disjunction) return true;
            if (x.alternative != y.alternative) return false;
        }
        return true;
    }
    enum class ClassMode { none, union_, intersection, subtraction };
    // One bracketed class being read. set accumulates the operands.
    struct ClassFrame {
        Set set = empty_set();
        bool negated = false;
        ClassMode mode = ClassMode::none;
        // Number of operands read so far.
        int operands = 0;
        // Whether the first operand was a range, which may not start an && or -- operation.
        bool first_was_range = false;
        // Set after && or --, until the operand that must follow arrives.
        bool expect_operand = false;
    };

    using Result = std::expected<void, std::string>;
    static std::unexpected<std::string> error(std::string what) { return std::unexpected(std::move(what)); }

    // Bounds-checked look at the character ahead positions past pos_. It is false past the end.
    bool at(char c, std::size_t ahead = 0) const { return pos_ + ahead < src_.size() && src_[pos_ + ahead] == c; }

    // A leaf set as the matcher sees it: with ignore case, every case variant belongs to it.
    Set leaf(Set s) const {
        // Case closure comes before any complement or set operation, so that negated and combined
        // classes match what ECMAScript gives under ignore case. Any strings the closure adds are
        // dropped, leaving only single code points.
        if (ignore_case_) {
            uset_closeOver(s.get(), USET_CASE_INSENSITIVE);
            uset_removeAllStrings(s.get());
        }
        return s;
    }
    // Complements within 0..0x10FFFF, in place.
    Set complement(Set s) const {
        uset_complement(s.get());
        return s;
    }

    // Only ASCII letters and digits are written as themselves. Every other code point becomes
    // \x{hex}, so that no punctuation can act as RE2 syntax; for example '-' is written \x{2d}.
    void emit_code_point(UChar32 c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out_ += static_cast<char>(c);
        } else {
            // Large enough for the longest form, "\x{10ffff}", and its terminating NUL.
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(c));
            out_ += buf;
        }
    }
    void emit_range(UChar32 start, UChar32 end) {
        emit_code_point(start);
        if (end != start) {
            out_ += '-';
            emit_code_point(end);
        }
    }
    // Writes the set as an RE2 bracket class of ranges.
    void emit_set(const USet* s) {
        const std::size_t start_size = out_.size();
        out_ += '[';
        const int32_t count = uset_getItemCount(s);
        for (int32_t i = 0; i < count; ++i) {
            UChar32 start = 0, end = 0;
            UErrorCode err = U_ZERO_ERROR;
            // uset_getItem gives 0 for a range and a string's length for a string.
            if (uset_getItem(s, i, &start, &end, nullptr, 0, &err) != 0) continue;  // strings were removed
            // UTF-8 has no surrogates, and RE2 refuses them in a class.
            if (start < 0xD800 && end >= 0xD800) {
                emit_range(start, 0xD7FF);
                start = 0xE000;
            } else if (start >= 0xD800 && start <= 0xDFFF) {
                start = 0xE000;
            }
            if (start <= end) emit_range(start, end);
        }
        // Nothing was written after '['. The set is empty, so a class excluding every code point
        // is written instead; it matches nothing.
        if (out_.size() == start_size + 1) {
            out_.resize(start_size);
            out_ += "[^\\x{0}-\\x{10ffff}]";
            return;
        }
        out_ += ']';
    }
    void emit_atom(Set s) {
        // out_ is scratch space for one leaf's text; push_leaf copies it into the node.
        out_.clear();
        emit_set(s.get());
        push_leaf(Node::Kind::atom);
    }
    void emit_code_point_atom(UChar32 c) {
        out_.clear();
        emit_code_point(c);
        push_leaf(Node::Kind::atom);
    }
    // Appends to the current alternative of the innermost open group. Only an atom may take a
    // quantifier next, so "^*" or "\b+" is "nothing to repeat".
    void push_leaf(Node::Kind kind) {
        Node n;
        n.kind = kind;
        n.text = out_;
        tree_.back().alternatives.back().push_back(std::move(n));
        can_quantify_ = kind == Node::Kind::atom;
    }
    // Turns the innermost frame into a group that is quantified once. A quantifier read later
    // changes it in place.
    Node close_frame() {
        Frame f = std::move(tree_.back());
        tree_.pop_back();
        Node n;
        n.kind = Node::Kind::group;
        n.capture = f.capture;
        n.alternatives = std::move(f.alternatives);
        n.body_nullable = std::any_of(n.alternatives.begin(), n.alternatives.end(), [](const Sequence& a) {
            return std::all_of(a.begin(), a.end(), [](const Node& x) { return x.nullable(); });
        });
        return n;
    }

    // Reads exactly digits hex digits at pos_ and advances past them. It stops with an error at
    // the first character that is not a hex digit. Four digits are at most 0xFFFF.
    std::expected<unsigned long, std::string> read_hex(std::size_t digits) {
        unsigned long v = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            if (pos_ >= src_.size() || !is_hex(src_[pos_])) return error("bad hexadecimal escape");
            v = v * 16 + hex_value(src_[pos_++]);
        }
        return v;
    }

    // After "\u": a code point, with a surrogate pair read as one.
    std::expected<UChar32, std::string> read_unicode_escape() {
        if (at('{')) {
            ++pos_;
            unsigned long v = 0;
            std::size_t digits = 0;
            while (pos_ < src_.size() && is_hex(src_[pos_])) {
                v = std::min<unsigned long>(v * 16 + hex_value(src_[pos_++]), 0x110000);
                ++digits;
            }
            if (digits == 0 || !at('}') || v > max_code_point) return error("bad Unicode escape");
            ++pos_;
            if (v >= 0xD800 && v <= 0xDFFF) return error("lone surrogate, which RE2 can't match,");
            return static_cast<UChar32>(v);
        }
        auto v = read_hex(4);
        if (!v) return error("bad Unicode escape");
        if (*v >= 0xD800 && *v <= 0xDBFF && at('\\') && at('u', 1)) {
            const std::size_t saved = pos_;
            pos_ += 2;
            auto low = read_hex(4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                return static_cast<UChar32>(0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00));
            // The second escape is not a low surrogate, so it is left unread, to be read on its
            // own next.
            pos_ = saved;
        }
        if (*v >= 0xD800 && *v <= 0xDFFF) return error("lone surrogate, which RE2 can't match,");
        return static_cast<UChar32>(*v);
    }

    // A CharacterEscape after the backslash, or nullopt when the escape is not one.
    std::expected<std::optional<UChar32>, std::string> character_escape() {
        // pos_ is on the character after the backslash. On success pos_ moves past the escape; on
        // nullopt it stays, so the caller can report the escape.
        const char c = src_[pos_];
        switch (c) {
            case 'f': ++pos_; return UChar32{0x0C};
            case 'n': ++pos_; return UChar32{0x0A};
            case 'r': ++pos_; return UChar32{0x0D};
            case 't': ++pos_; return UChar32{0x09};
            case 'v': ++pos_; return UChar32{0x0B};
            case 'c':
                if (pos_ + 1 < src_.size() && std::isalpha(static_cast<unsigned char>(src_[pos_ + 1]))) {
                    pos_ += 2;
                    // The letter's code modulo 32: \cJ is 'J' (74) % 32 = 10, a line feed, and \cj
                    // gives the same.
                    return UChar32{src_[pos_ - 1] % 32};
                }
                return error("bad control escape");
            case '0':
                // \0 followed by a digit would be an octal escape, which is refused.
                if (pos_ + 1 < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])))
                    return error("bad octal escape");
                ++pos_;
                return UChar32{0};
            case 'x': {
                ++pos_;
                auto v = read_hex(2);
                if (!v) return std::unexpected(v.error());
                return static_cast<UChar32>(*v);
            }
            case 'u': {
                ++pos_;
                auto v = read_unicode_escape();
                if (!v) return std::unexpected(v.error());
                return *v;
            }
            default:
                // A syntax character or '/' escapes to itself. Any other character gives nullopt,
                // which the callers turn into an error.
                if (is_syntax_character(c) || c == '/') {
                    ++pos_;
                    return UChar32{static_cast<unsigned char>(c)};
                }
                return std::optional<UChar32>{};
        }
    }

    // \d \D \s \S \w \W \p{..} \P{..} after the backslash, or nullopt.
    std::expected<std::optional<Set>, std::string> class_escape() {
        // Lowercasing the letter lets \d and \D share a case. An uppercase letter then takes the
        // complement of the set.
        const char c = src_[pos_];
        Set s;
        switch (c | 0x20) {
            case 'd': s = make_set('0', '9'); break;
            case 's': s = whitespace_set(); break;
            case 'w': s = word_set(); break;
            case 'p': {
                if (!at('{', 1)) return error("bad property escape");
                const std::size_t close = src_.find('}', pos_ + 2);
                if (close == std::string_view::npos) return error("bad property escape");
                auto p = property_set(src_.substr(pos_ + 2, close - pos_ - 2));
                if (!p) return error("unknown Unicode property");
                s = std::move(*p);
                // The two advances below, one for the letter and one more for p/P, end just past
                // the '}'.
                pos_ = close - 1;  // the common advance below steps past the '}'
                break;
            }
            default: return std::optional<Set>{};
        }
        ++pos_;
        if (c == 'p' || c == 'P') ++pos_;
        // Closing over case before complementing makes \W under ignore case the complement of the
        // case-closed \w.
        s = leaf(std::move(s));
        if (c >= 'A' && c <= 'Z') s = complement(std::move(s));
        return std::optional<Set>(std::move(s));
    }

    // Reads one token at pos_ and adds what it reads to the innermost open group. While a bracket
    // is open, every token goes to class_step.
    Result step() {
        const char c = src_[pos_];
        if (!class_stack_.empty()) return class_step();
        switch (c) {
            case '|':
                ++pos_;
                tree_.back().alternatives.emplace_back();
                {
                    // The new alternative stays under the same parent and disjunction, with the
                    // next index. Group-name checks later can then tell the branches apart.
                    const Alternative a = alternatives_[frames_.back()];
                    frames_.back() = new_alternative(a.parent, a.disjunction, a.alternative + 1);
                }
                can_quantify_ = false;
                return {};
            case '(': return open_group();
            case ')':
                // Only the outermost frame is open, so there is no group to close.
                if (frames_.size() == 1) return error("unmatched ')'");
                ++pos_;
                frames_.pop_back();
                {
                    Node group = close_frame();
                    tree_.back().alternatives.back().push_back(std::move(group));
                }
                can_quantify_ = true;
                return {};
            case '^':
            case '$':
                ++pos_;
                out_.assign(1, c);
                push_leaf(Node::Kind::assertion);
                return {};
            case '.':
                ++pos_;
                {
                    // Every code point except the line terminators LF, CR, U+2028 and U+2029.
                    Set s = make_set(0, max_code_point);
                    for (UChar32 t : {0x0A, 0x0D, 0x2028, 0x2029}) uset_remove(s.get(), t);
                    emit_atom(std::move(s));
                }
                return {};
            case '*':
            case '+':
            case '?':
            case '{': return quantifier();
            case '}':
            // Outside a class, a lone '}' or ']' is an error, not a literal.
            case ']': return error(std::string("lone '") + c + "'");
            case '[': return open_class();
            case '\\': return atom_escape();
            default: {
                std::size_t i = pos_;
                // Reads the whole UTF-8 sequence, so a multi-byte character becomes one atom.
                const char32_t cp = utf::next_code_point(src_, i);
                pos_ = i;
                emit_code_point_atom(static_cast<UChar32>(cp));
                return {};
            }
        }
    }

    // Groups are numbered in the order of their '(' as they are read, so the numbers follow
    // ECMAScript's left-to-right count.
    Result open_group() {
        ++pos_;
        // Deeper nesting than RE2 parses is refused before it could exhaust the stack here.
        if (frames_.size() > max_nesting) return error("groups nested too deeply");
        int capture = 0;
        if (!at('?')) {
            capture = next_capture_++;
        } else if (at(':', 1)) {
            pos_ += 2;
        } else if (at('<', 1) && !at('=', 2) && !at('!', 2)) {
            pos_ += 2;
            auto name = group_name();
            if (!name) return std::unexpected(name.error());
            // Each entry is the alternative that held an earlier group of this name. A new group
            // is refused if it can take part in the same match as any of them.
            auto& same_name = named_[*name];
            for (int other : same_name)
                if (can_both_participate(other, frames_.back())) return error("duplicate group name");
            same_name.push_back(frames_.back());
            capture = next_capture_++;  // the name is dropped: groups are read by number
        } else if (at('=', 1) || at('!', 1) || at('<', 1)) {
            return error("lookaround assertion, which RE2 can't match,");
        } else {
            return error("unsupported group");
        }
        // The new group's first alternative gets a fresh disjunction under the alternative that
        // holds the group.
        frames_.push_back(new_alternative(frames_.back(), next_disjunction_++, 0));
        tree_.emplace_back();
        tree_.back().capture = capture;
        can_quantify_ = false;
        return {};
    }

    std::expected<std::string, std::string> group_name() {
        std::string name;
        while (true) {
            if (pos_ >= src_.size()) return error("bad group name");
            if (src_[pos_] == '>') break;
            UChar32 c;
            if (src_[pos_] == '\\') {
                if (!at('u', 1)) return error("bad group name");
                pos_ += 2;
                auto v = read_unicode_escape();
                if (!v) return std::unexpected(v.error());
                c = *v;
            } else {
                c = static_cast<unsigned char>(src_[pos_++]);
            }
            if (!is_valid_name_code_point(static_cast<char32_t>(c), name.empty())) return error("bad group name");
            utf::append_utf8(name, static_cast<char32_t>(c));
        }
        ++pos_;
        if (name.empty()) return error("bad group name");
        return name;
    }

    // Advances i past the digits. The value is held at 1,000,000,000 so that a long run of digits
    // can't overflow; it is refused above 1000 later. It gives nullopt when no digit is at i.
    static std::optional<unsigned long> read_decimal(std::string_view s, std::size_t& i) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        unsigned long v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            v = std::min<unsigned long>(v * 10 + (s[i++] - '0'), 1'000'000'000UL);
        return v;
    }

    // '*' is {0,}, '+' is {1,} and '?' is {0,1}. With braces, {n} has high equal to low and {n,}
    // has no high, which means unbounded. {3,1} is refused.
    Result quantifier() {
        const char c = src_[pos_];
        int min = c == '+' ? 1 : 0;
        int max = c == '?' ? 1 : Node::unbounded;
        std::size_t i = pos_ + 1;
        if (c == '{') {
            auto low = read_decimal(src_, i);
            if (!low) return error("lone '{'");
            std::optional<unsigned long> high = low;
            if (i < src_.size() && src_[i] == ',') {
                ++i;
                high = read_decimal(src_, i);
            }
            if (i >= src_.size() || src_[i] != '}') return error("lone '{'");
            ++i;
            if (high && *high < *low) return error("numbers out of order in quantifier");
            // RE2 stops at 1000; a larger bound is beyond what it can run.
            if (*low > 1000 || (high && *high > 1000)) return error("repetition count above 1000");
            min = static_cast<int>(*low);
            max = high ? static_cast<int>(*high) : Node::unbounded;
        }
        // Checked after the braces are read, so a bad brace form reports "lone '{'" even with
        // nothing before it. Since can_quantify_ is set, the last element of the current
        // alternative exists.
        if (!can_quantify_) return error("nothing to repeat");
        bool greedy = true;
        // A '?' after any quantifier makes it lazy and is consumed with it.
        if (i < src_.size() && src_[i] == '?') {
            greedy = false;
            ++i;
        }
        pos_ = i;
        Node& last = tree_.back().alternatives.back().back();
        last.min = min;
        last.max = max;
        last.greedy = greedy;
        // One quantifier per atom, so "a**" is "nothing to repeat".
        can_quantify_ = false;
        return {};
    }

    Result atom_escape() {
        ++pos_;
        if (pos_ >= src_.size()) return error("trailing backslash");
        const char c = src_[pos_];
        // \b and \B are passed to RE2 as written, as zero-width assertions that can't be
        // quantified.
        if (c == 'b' || c == 'B') {
            ++pos_;
            out_.assign(1, '\\');
            out_ += c;
            push_leaf(Node::Kind::assertion);
            return {};
        }
        if (c == 'k' || (c >= '1' && c <= '9')) return error("back-reference, which RE2 can't match,");
        // Class escapes are tried before character escapes. class_escape leaves pos_ alone when it
        // gives nullopt.
        auto set = class_escape();
        if (!set) return std::unexpected(set.error());
        if (*set) {
            emit_atom(std::move(**set));
            return {};
        }
        auto cp = character_escape();
        if (!cp) return std::unexpected(cp.error());
        if (!*cp) return error("invalid escape");
        emit_code_point_atom(**cp);
        return {};
    }

    // One ClassSetCharacter, or nullopt when the next thing is an operand instead.
    std::expected<std::optional<UChar32>, std::string> class_set_character() {
        const char c = src_[pos_];
        if (c == '\\') {
            if (pos_ + 1 >= src_.size()) return error("trailing backslash");
            const char e = src_[pos_ + 1];
            // Inside a class, \b is backspace (0x08), not a word boundary.
            if (e == 'b') {
                pos_ += 2;
                return UChar32{0x08};
            }
            // The punctuators that may be escaped inside a class stand for themselves.
            if (std::string_view("&-!#%,:;<=>@`~").find(e) != std::string_view::npos) {
                pos_ += 2;
                return UChar32{static_cast<unsigned char>(e)};
            }
            if (std::string_view("dDsSwWpPq").find(e) != std::string_view::npos) return std::optional<UChar32>{};
            ++pos_;
            auto cp = character_escape();
            if (!cp) return std::unexpected(cp.error());
            if (!*cp) return error("invalid escape");
            return *cp;
        }
        // These characters must be escaped inside a class, except where the class syntax itself
        // uses them.
        if (std::string_view("()[]{}/-|").find(c) != std::string_view::npos) return error("unescaped class syntax character");
        // A doubled punctuator from this set, such as "!!", is reserved. "&&" never gets here
        // because class_step takes it as intersection first.
        if (at(c, 1) && std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos)
            return error("reserved double punctuator");
        std::size_t i = pos_;
        const char32_t cp = utf::next_code_point(src_, i);
        pos_ = i;
        return static_cast<UChar32>(cp);
    }

    // The first operand becomes the set. Later operands are unioned in while no operator has been
    // read. After && or --, each operator takes exactly one operand, which may not be a range:
    // [\w&&\d] keeps the digits, while [a-z&&b-c] is refused at the operator.
    Result add_class_operand(Set s, bool is_range) {
        ClassFrame& f = class_stack_.back();
        if (f.operands == 0) {
            f.set = std::move(s);
            f.first_was_range = is_range;
        } else if (f.mode == ClassMode::none || f.mode == ClassMode::union_) {
            f.mode = ClassMode::union_;
            uset_addAll(f.set.get(), s.get());
        } else {
            if (!f.expect_operand || is_range) return error("bad class set operation");
            if (f.mode == ClassMode::intersection) uset_retainAll(f.set.get(), s.get());
            else uset_removeAll(f.set.get(), s.get());
            f.expect_operand = false;
        }
        ++f.operands;
        return {};
    }

    // pos_ moves past the two-character operator before checking. It is refused at the start of a
    // class, right after another operator, after a union of several operands, after a first range,
    // and when && and -- are mixed in one class.
    Result class_operator(ClassMode op) {
        ClassFrame& f = class_stack_.back();
        pos_ += 2;
        if (f.operands == 0 || f.expect_operand || f.mode == ClassMode::union_ ||
            (f.mode == ClassMode::none && f.first_was_range) || (f.mode != ClassMode::none && f.mode != op))
            return error("bad class set operation");
        // "&&&" is refused as reserved.
        if (op == ClassMode::intersection && at('&')) return error("bad class set operation");
        f.mode = op;
        f.expect_operand = true;
        return {};
    }

    // A '^' right after '[' negates the class. Nested classes get their own frame, which becomes
    // one operand of the enclosing class.
    Result open_class() {
        ++pos_;
        class_stack_.emplace_back();
        if (at('^')) {
            ++pos_;
            class_stack_.back().negated = true;
        }
        return {};
    }

    // A class that ends right after an operator is refused. Its operands were case-closed when
    // read, so negation complements the closed set. An empty class "[]" matches nothing, and "[^]"
    // matches any code point.
    Result close_class() {
        ++pos_;
        ClassFrame f = std::move(class_stack_.back());
        class_stack_.pop_back();
        if (f.expect_operand) return error("bad class set operation");
        Set s = std::move(f.set);
        if (f.negated) s = complement(std::move(s));
        if (class_stack_.empty()) {
            emit_atom(std::move(s));
            return {};
        }
        return add_class_operand(std::move(s), false);
    }

    // \q{...} is accepted only when each of its '|'-separated strings is exactly one code point.
    // \q{a|b} is the set {a, b}; \q{a|bc} and \q{} are refused.
    Result string_disjunction() {
        pos_ += 2;
        if (!at('{')) return error("bad class string disjunction");
        ++pos_;
        Set s = empty_set();
        int length = 0;
        while (true) {
            if (pos_ >= src_.size()) return error("unterminated class string disjunction");
            if (at('}') || at('|')) {
                if (length != 1) return error("string in a class, which RE2 can't match,");
                length = 0;
                if (src_[pos_++] == '}') break;
                continue;
            }
            auto cp = class_set_character();
            if (!cp) return std::unexpected(cp.error());
            if (!*cp) return error("bad class string disjunction");
            uset_add(s.get(), **cp);
            ++length;
        }
        return add_class_operand(leaf(std::move(s)), false);
    }

    // The order of the tests matters. ']' and '[' come first, then the two-character operators,
    // then \q before other escapes. A backslash that is not a class escape is stepped back over,
    // so that class_set_character reads it as a character.
    Result class_step() {
        if (at(']')) return close_class();
        if (at('[')) return open_class();
        if (at('&') && at('&', 1)) return class_operator(ClassMode::intersection);
        if (at('-') && at('-', 1)) return class_operator(ClassMode::subtraction);
        if (at('\\') && at('q', 1)) return string_disjunction();
        if (at('\\') && pos_ + 1 < src_.size()) {
            ++pos_;
            auto set = class_escape();
            if (!set) return std::unexpected(set.error());
            if (*set) return add_class_operand(std::move(**set), false);
            --pos_;
        }
        auto first = class_set_character();
        if (!first) return std::unexpected(first.error());
        if (!*first) return error("bad class escape");
        // A single '-' makes a range with the next character. "--" was taken as subtraction above.
        if (at('-') && !at('-', 1)) {
            ++pos_;
            if (pos_ >= src_.size()) return error("unterminated character class");
            auto last = class_set_character();
            if (!last) return std::unexpected(last.error());
            // The end must be a character, not an operand, and must not come before the start:
            // [z-a] is refused.
            if (!*last || **last < **first) return error("bad class range");
            return add_class_operand(leaf(make_set(**first, **last)), true);
        }
        return add_class_operand(leaf(make_set(**first, **first)), false);
    }

    std::string_view src_;
    bool ignore_case_;
    std::size_t pos_ = 0;
    static constexpr std::size_t max_nesting = 1000;

    // Reused for each leaf. push_leaf copies it, so its contents after that do not matter.
    std::string out_;  // the text of the leaf being read
    // True only right after an atom or a closed group. Quantifiers check it, and reading one
    // clears it.
    bool can_quantify_ = false;
    struct Frame {
        int capture = 0;
        std::vector<Sequence> alternatives = std::vector<Sequence>(1);
    };
    // Grows and shrinks with frames_: both are pushed in run and open_group and popped at ')'.
    std::vector<Frame> tree_;  // the groups being read, outermost first
    int next_capture_ = 1;
    std::vector<Alternative> alternatives_;
    std::vector<int> frames_;  // the current alternative of each open group
    int next_disjunction_ = 0;
    // For each group name, the alternatives that hold the groups already read under that name.
    std::unordered_map<std::string, std::vector<int>> named_;
    std::vector<ClassFrame> class_stack_;
};

}  // namespace

// A fresh Translator for each call, since a Translator keeps its position and tree across steps.
std::expected<Re2Translation, std::string> translate_to_re2(std::string_view pattern, bool ignore_case) {
    return Translator(pattern, ignore_case).run();
}

// Keeps only the RE2 text, dropping the group numbering and the inexact flags of the full
// translation.
std::expected<std::string, std::string> ecmascript_to_re2(std::string_view pattern, bool ignore_case) {
    auto t = translate_to_re2(pattern, ignore_case);
    if (!t) return std::unexpected(t.error());
    return std::move(t->pattern);
}

}  // namespace trellis::url_pattern_detail
