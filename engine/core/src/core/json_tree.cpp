/*
 * Turns a document into a tree of nodes and gives typed getters that refuse a value with an error
 * tied to its place. A Builder takes the strict reader's events and numbers them, and each
 * finished value keeps its number. The getters throw a Fault carrying that number, and `place`
 * parses the same text again with a Builder that refuses the event so numbered, which makes the
 * strict reader report an offset. The tree thus stores no positions, but the numbering must come
 * out the same in both readings.
 */
#include "core/json_tree.h"

#include "core/json_number.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace core::json_tree {
namespace {

namespace strict = core::json_strict;
using nlohmann::json;

// Builds the tree; or, given a stop event, refuses that event so that the strict reader reports its place.
class Builder : public nlohmann::json_sax<json> {
public:
    // `read` passes a stop question, `place` a stop event. Only the pointer is kept, so the
    // function must outlive the builder.
    explicit Builder(std::size_t stop_at = 0, const std::function<bool()>* stop = nullptr)
        : stop_at_(stop_at), stop_(stop) {}

    bool null() override { return leaf(json(nullptr)); }
    bool boolean(bool v) override { return leaf(json(v)); }
    bool number_integer(number_integer_t v) override { return leaf(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return leaf(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return leaf(json(v)); }
    bool string(string_t& v) override { return leaf(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::object); }
    // The key takes an event number of its own, and its member waits with an empty value until
    // `attach` fills it.
    bool key(string_t& k) override {
        if (!next()) return false;
        stack_.back().members.push_back(Member{std::move(k), events_, Node{}});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    Node& root() { return root_; }

private:
    // Events are numbered from 1; stop_at_ 0 stops at none.
    bool next() {
        // In {"a":5} the opening brace is event 1, the key 2, the 5 is 3 and the closing brace 4.
        // Counting from 1 is what lets a stop_at_ of 0 match nothing.
        ++events_;
        // A stop is asked once per 4096 events: cheap beside the parse, and often enough to end a large
        // document's reading within milliseconds.
        if (stop_ && *stop_ && events_ % 4096 == 0 && (*stop_)()) return false;
        return events_ != stop_at_;
    }
    // The node gets no event number yet: `close` gives it that of the closing bracket, so a fault
    // about a container points at its end.
    bool open(Node::Kind kind) {
        if (!next()) return false;
        Node n;
        n.kind = kind;
        stack_.push_back(std::move(n));
        return true;
    }
    bool leaf(json v) {
        if (!next()) return false;
        Node n;
        n.scalar = std::move(v);
        n.event = events_;
        attach(std::move(n));
        return true;
    }
    bool close() {
        if (!next()) return false;
        // Taken off the stack before `attach`, which looks for the parent at the top.
        Node n = std::move(stack_.back());
        stack_.pop_back();
        n.event = events_;
        attach(std::move(n));
        return true;
    }
    // An empty stack means the value is the document itself. In an object the last member is the
    // one whose key was just read, so it is the one still waiting for a value.
    void attach(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
        } else if (stack_.back().kind == Node::Kind::array) {
            stack_.back().items.push_back(std::move(n));
        } else {
            stack_.back().members.back().value = std::move(n);
        }
    }

    std::size_t stop_at_;
    const std::function<bool()>* stop_;
    std::size_t events_ = 0;
    std::vector<Node> stack_;
    Node root_;
};

std::string at(std::string_view message, std::size_t line, std::size_t column) {
    return fmt::format("{} at line {} column {}", message, line, column);
}

// The parser's own words without its "parse error at line l, column c: " lead: the place is added after.
std::string parser_words(const std::string& detail) {
    constexpr std::string_view lead = "parse error at line ";
    if (detail.starts_with(lead)) {
        if (const auto colon = detail.find(": "); colon != std::string::npos) return detail.substr(colon + 2);
    }
    return detail;
}

}  // namespace

Result<Node> read(std::string_view text, const Options& options) {
    if (text.starts_with("\xEF\xBB\xBF")) return error(at("expected value", 1, 1));
    // This pointer is set even when no function was given, so the builder tests both the pointer
    // and the function before it asks.
    Builder builder(0, &options.stop);
    if (auto read = strict::read_events(text, builder, options.strict); !read) {
        const strict::Failure& f = read.error();
        if (f.fault == strict::Fault::trailing && !options.trailing.empty())
            return error(at(options.trailing, f.line, f.column));
        return error(at(parser_words(f.detail), f.line, f.column));
    }
    return std::move(builder.root());
}

std::string place(std::string_view text, const Fault& fault, const Options& options) {
    // The strict reader stops just past the value's last byte (a number's one byte further): the place given is
    // that last byte, as for a repeated key.
    Builder stopper(fault.event);
    auto again = strict::read_events(text, stopper, options.strict);
    std::size_t end = again ? 1 : again.error().offset;
    // In {"a":5} the parser has read 7 bytes, the closing brace included; the brace cannot belong
    // to a number, so `end` drops to 6 and the place is column 6. A top-level 42 ends with the
    // text, so nothing was read past it and its last digit stays.
    if (fault.number && end > 1 && end <= text.size() && !std::strchr("0123456789.eE+-", text[end - 1])) --end;
    const std::size_t last = end > 0 ? end - 1 : 0;
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < last && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return at(fault.message, line, column);
}

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::array: return "sequence";
        case Node::Kind::object: return "map";
        default: return strict::describe(n.scalar);
    }
}

bool is_number(const Node& n) { return n.kind == Node::Kind::scalar && n.scalar.is_number(); }
// The kind is tested too because an array or object node also has a null scalar.
bool is_null(const Node& n) { return n.kind == Node::Kind::scalar && n.scalar.is_null(); }

void invalid_type(const Node& n, std::string_view expected) {
    // The last field tells `place` to take back the byte read past a number.
    throw Fault{fmt::format("invalid type: {}, expected {}", describe(n), expected), n.event, is_number(n)};
}

void invalid_value(const Node& n, std::string_view expected) {
    throw Fault{fmt::format("invalid value: {}, expected {}", describe(n), expected), n.event, is_number(n)};
}

// Integers are taken as well; those beyond 2^53 may be rounded.
double f64(const Node& n) {
    if (!is_number(n)) invalid_type(n, "f64");
    return n.scalar.get<double>();
}

// 1e39 is a number but too large, so it is refused as an invalid value and not as an invalid type,
// while 3.4028235e+38 still gives FLT_MAX.
float f32(const Node& n) {
    if (!is_number(n)) invalid_type(n, "f32");
    const std::optional<float> f = f32_of(n.scalar.get<double>());
    if (!f) invalid_value(n, "f32");
    return *f;
}

std::string text(const Node& n) {
    if (n.kind != Node::Kind::scalar || !n.scalar.is_string()) invalid_type(n, "a string");
    return n.scalar.get<std::string>();
}

// Scalars and arrays have no members and give false; a member whose value is null counts as
// present.
bool has(const Node& n, std::string_view key) {
    for (const Member& m : n.members)
        if (m.key == key) return true;
    return false;
}

}  // namespace core::json_tree
