// The store file scanner (and the loader that rewrites rows it flags) against the strict JSON
// reader: same verdict on every text, rows flagged exactly when our writer would produce
// other bytes, and flagged rows rewritten in our written form.
#include "brain_store/fast_path/reader.hpp"
#include "brain_store/loaded_stores.hpp"
#include "brain_store/fast_path/scanner.hpp"
#include "shared/json/json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

using brain_store::scan_store_file;
using brain_store::ScanFailure;

namespace {

/// Scans with names unescaped into storage that outlives the test.
std::expected<std::vector<brain_store::Store>, ScanFailure> scan(std::string_view text) {
    static std::deque<std::string> names;
    return scan_store_file(text, names);
}

/// 2^1024 - 2^970, the smallest value that a correctly rounding reader turns into infinity.
constexpr std::string_view overflow_threshold =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490"
    "1797758720709633028641669288791094655554785194040263065748867150582068190890200070838367"
    "6273854845817711531764475730270069855571366959622842914819860834936475292719074168444365"
    "510704342711559699508093042880177904174497792";

std::string file_with_row(std::string_view value) { return std::string(R"({"stores":{"events":{"k":)") + std::string(value) + "}}}"; }

}  // namespace

TEST(Scanner, AgreesWithTheStrictReaderOnEveryRowValue) {
    const std::vector<std::string> values = {
        "0",
        "-0",
        "12",
        "-12",
        "1.5",
        "0.006597",
        "1e5",
        "1E+5",
        "-1.25e-07",
        "1e05",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "--1",
        "1.2.3",
        "1e5e3",
        "0x10",
        "1-2",
        "Infinity",
        "NaN",
        "1e308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "1e309",
        "-1e400",
        "1e-400",
        "0e999999",
        "0.0001e305",
        "0.0001e312",
        "1" + std::string(400, '0'),
        // Around the smallest value that rounds to infinity (2^1024 - 2^970): the verdict is
        // the correctly rounded one, and no conversion's locale decides it.
        std::string(overflow_threshold),
        std::string(overflow_threshold) + ".0000001",
        std::string(overflow_threshold.substr(0, 308)) + "1.999",
        "0." + std::string(overflow_threshold) + "e309",
        std::string(overflow_threshold.substr(0, 1)) + "." + std::string(overflow_threshold.substr(1, 307)) + "1e308",
        "-0.000e400",
        "0.0e99999",
        "0." + std::string(400, '0') + "1",
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "True",
        R"("")",
        R"("plain")",
        R"("tab\tnew\nline")",
        R"("\u001f\u0000")",
        R"("\u001F")",
        R"("\u0041")",
        R"("\/")",
        R"("\ud83d\ude00")",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83dx")",
        R"("\x")",
        R"("\u12")",
        "\"caf\xc3\xa9 \xf0\x9f\x99\x82\"",
        "\"\xc3\"",
        "\"\xed\xa0\x80\"",
        "\"\xc0\xaf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"raw\x01control\"",
        "\"del\x7f\"",
        "[]",
        "[1,2,3]",
        "[1,]",
        "[,1]",
        "[1 2]",
        "[ 1 , 2 ]",
        "{}",
        R"({"a":1,"b":[true,null]})",
        R"({"b":1,"a":2})",
        R"({"a":1,"a":2})",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({1:2})",
        R"({"a":{"b":{"c":[{}]}}})",
        R"({ "a" : 1 })",
        R"({"\u0061":1})",
        R"({"a":1,"\u0062":2})",
        R"({"é":1,"z":2})",
        R"({"z":1,"é":2})",
        R"({"":1,"a":2})",
        std::string(600, '[') + std::string(600, ']'),
    };
    test_support::TempDir dir;
    for (const auto& value : values) {
        const auto strict = shared::parse_json(value);
        const std::string text = file_with_row(value);
        const auto scanned = scan(text);
        test_support::write_text(dir / "canonical.json", text);
        const auto loaded = brain_store::load_by_scan(dir.path());
        ASSERT_EQ(loaded.file_state() == brain_store::FileState::valid, strict.has_value()) << value;
        if (!scanned) {
            EXPECT_FALSE(strict) << value;
            continue;
        }
        const auto& row = scanned->at(0).rows.at(0);
        EXPECT_EQ(row.key, "k");
        EXPECT_EQ(row.member.substr(row.value_offset), value);
        if (!strict) {
            // Only a full parse of a flagged row finds a member named twice inside it.
            EXPECT_FALSE(row.written_form) << value;
            continue;
        }
        const std::string written = shared::dump_compact(*strict).value();
        // Numbers keep their text as written, so any valid number counts as written form.
        EXPECT_EQ(row.written_form, written == value || strict->is_number()) << value;
        EXPECT_EQ(loaded.find("events")->rows.at(0).value(), row.written_form ? value : written) << value;
    }
}

TEST(Scanner, ValuesOurWriterProducesAreWrittenForm) {
    shared::Json row = {{"z", "\x01\x1f\b\f\n\r\t\"\\/\x7f é 🙂"}, {"a", {1, 2.5, -3, nullptr, true}}, {"m", {{"y", {}}, {"x", ""}}}};
    const std::string text = shared::dump_compact(row).value();
    const auto scanned = scan(file_with_row(text));
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(scanned->at(0).rows.at(0).written_form) << text;
}

TEST(Scanner, DocumentShapes) {
    struct Case {
        std::string text;
        std::optional<ScanFailure> failure;
        std::vector<std::string> stores;
    };
    const std::vector<Case> cases = {
        {"", ScanFailure::blank, {}},
        {" \n\t\r ", ScanFailure::blank, {}},
        {"[]", ScanFailure::not_a_store, {}},
        {"{}", ScanFailure::not_a_store, {}},
        {R"({"stores":5})", ScanFailure::not_a_store, {}},
        {R"({"stores":[]})", ScanFailure::not_a_store, {}},
        {R"({"stores":{}} x)", ScanFailure::not_a_store, {}},
        {R"({"stores":{},"stores":{}})", ScanFailure::not_a_store, {}},
        {R"({"stores":{"a":{},"a":{}}})", ScanFailure::not_a_store, {}},
        {R"({"stores":{"a":{"k":1,"k":2}}})", ScanFailure::not_a_store, {}},
        {R"({"extra":{"x":1,"x":2},"stores":{}})", ScanFailure::not_a_store, {}},
        {R"({"stores":{"a":{"k":1}})", ScanFailure::not_a_store, {}},
        {"{\"stores\":{\"a\xff\":{}}}", ScanFailure::not_a_store, {}},
        {R"( {"format":"x","schema":1,"stores":{"tags":{},"events":{}}} )", std::nullopt, {"events", "tags"}},
        {R"({"stores":{"notes":[1,2],"events":{}},"other":{"deep":[{"x":null}]}})", std::nullopt, {"events", "notes"}},
        {R"({"stores":{"\u0065vents":{}}})", std::nullopt, {"events"}},
    };
    for (const auto& c : cases) {
        const auto scanned = scan(c.text);
        if (c.failure) {
            ASSERT_FALSE(scanned) << c.text;
            EXPECT_EQ(scanned.error(), *c.failure) << c.text;
            continue;
        }
        ASSERT_TRUE(scanned) << c.text;
        std::vector<std::string> names;
        for (const auto& store : *scanned) names.push_back(store.name);
        EXPECT_EQ(names, c.stores) << c.text;
    }
}

TEST(Scanner, RowsComeSortedByUnescapedKeyWithTheirExactSpans) {
    const std::string text = R"({"stores":{"events":{"b":{"id":"b"}, "a\"":[1 ,2],"\u0061":"x"},"notes":7 }})";
    const auto scanned = scan(text);
    ASSERT_TRUE(scanned);
    const auto& events = scanned->at(0);
    ASSERT_TRUE(events.is_object);
    ASSERT_EQ(events.rows.size(), 3u);
    EXPECT_EQ(events.rows[0].key, "a");
    EXPECT_EQ(events.rows[0].member, R"("\u0061":"x")");
    EXPECT_FALSE(events.rows[0].written_form);
    EXPECT_EQ(events.rows[1].key, "a\"");
    EXPECT_EQ(events.rows[1].member.substr(events.rows[1].value_offset), "[1 ,2]");
    EXPECT_FALSE(events.rows[1].written_form);
    EXPECT_EQ(events.rows[2].key, "b");
    EXPECT_TRUE(events.rows[2].written_form);
    const auto& notes = scanned->at(1);
    EXPECT_FALSE(notes.is_object);
    EXPECT_EQ(notes.value, "7");
    EXPECT_TRUE(notes.written_form);
}

TEST(Scanner, LongNumberListsAgreeWithTheStrictReader) {
    // Long arrays are checked 64 bytes at a time: valid lists of every number form, then the
    // same lists with one byte changed to another number byte, at every distance from a block
    // boundary.
    std::mt19937 random(2024);
    const auto pick = [&](std::string_view from) { return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)]; };
    const auto digits = [&](int min, int max) {
        std::string out;
        for (int n = std::uniform_int_distribution<int>(min, max)(random); n > 0; --n) out += pick("0123456789");
        return out;
    };
    bool exponents = false;
    const auto number = [&] {
        std::string out = random() % 3 == 0 ? "-" : "";
        out += random() % 4 == 0 ? "0" : std::string(1, pick("123456789")) + digits(0, 4);
        if (random() % 2 == 0) out += "." + digits(1, 8);
        if (exponents && random() % 5 == 0)
            out += std::string(1, pick("eE")) + (random() % 2 ? std::string(1, pick("+-")) : "") + digits(1, 3);
        return out;
    };
    int invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        exponents = round % 4 == 0;  // an exponent sends a block to the byte-by-byte reader
        std::string list = "[";
        for (int n = std::uniform_int_distribution<int>(1, 60)(random); n > 0; --n) list += number() + ",";
        list.back() = ']';
        if (round % 3 != 0) {
            list[std::uniform_int_distribution<std::size_t>(1, list.size() - 2)(random)] =
                pick(exponents ? "0123456789.,-+eE" : "0123456789.,-+");
        }
        const std::string text = file_with_row(list);
        const bool strict = shared::parse_json(list).has_value();
        invalid += !strict;
        ASSERT_EQ(scan(text).has_value(), strict) << list;
    }
    EXPECT_GT(invalid, 3000) << "the mutations must produce invalid lists too";
}

TEST(Scanner, AgreesWithTheStrictReaderOnNumbersAtTheEdgeOfADouble) {
    // Inside number lists long enough for the block reader, and alone; integers of every length
    // around the largest double, and fractions whose leading zeros outweigh a huge exponent.
    std::string list_tail;
    for (int i = 0; i < 40; ++i) list_tail += ",0.25";
    list_tail += "]";
    const std::string list_head = "[" + std::string(70, '1') + ",0.5,";
    std::vector<std::string> numbers;
    for (const std::size_t digits : {63, 64, 127, 128, 300, 308, 309, 310, 401}) {
        numbers.push_back("1" + std::string(digits - 1, '0'));
        numbers.push_back("-9" + std::string(digits - 1, '9'));
    }
    for (const std::size_t zeros : {10, 1'500'000, 1'999'600, 1'999'800, 2'000'000}) {
        numbers.push_back("0." + std::string(zeros, '0') + "1e2000000");
    }
    numbers.push_back("1" + std::string(200, '0') + "." + std::string(200, '0'));
    numbers.push_back("0." + std::string(64 * 3, '9'));
    for (const auto& number : numbers) {
        for (const auto& value : {number, list_head + number + list_tail}) {
            const bool strict = shared::parse_json(value).has_value();
            EXPECT_EQ(scan(file_with_row(value)).has_value(), strict) << value.size() << " bytes: " << value.substr(0, 90);
        }
    }
}

namespace {

/// Bytes placed so that they end exactly where readable memory ends: the next page is
/// inaccessible, so reading even one byte past the end ends the test with SIGSEGV (under
/// AddressSanitizer as well as without it).
class AtPageEnd {
public:
    explicit AtPageEnd(std::string_view bytes) {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        pages_ = (bytes.size() + page_ - 1) / page_ + 1;
        base_ = static_cast<char*>(::mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
        char* const guard = base_ + (pages_ - 1) * page_;
        if (::mprotect(guard, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        view_ = {static_cast<const char*>(std::memcpy(guard - bytes.size(), bytes.data(), bytes.size())), bytes.size()};
    }
    ~AtPageEnd() { ::munmap(base_, pages_ * page_); }
    AtPageEnd(const AtPageEnd&) = delete;
    AtPageEnd& operator=(const AtPageEnd&) = delete;
    [[nodiscard]] std::string_view view() const noexcept { return view_; }

private:
    char* base_ = nullptr;
    std::size_t page_ = 0, pages_ = 0;
    std::string_view view_;
};

}  // namespace

TEST(Scanner, NeverReadsPastTheEndOfTheText) {
    // Every prefix of a store file that has each kind of value, white space, and a number list
    // long enough for the block reader, ends up cut off right after each of its bytes.
    std::string numbers;
    for (int i = 0; i < 40; ++i) numbers += (i == 0 ? "" : ",") + std::to_string(i * 37 % 1000) + ".25";
    const std::string whole = R"({"stores":{"events":{"a":[1,-2.5e3,"x\u00e9",[],{"b":null}, [ true ,false ] ],)"
                              R"("e":{"id":"e","v":[)" +
                              numbers + R"(]}}},"format":"f"})";
    ASSERT_TRUE(scan(whole));
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const AtPageEnd text(std::string_view(whole).substr(0, size));
        EXPECT_FALSE(scan(text.view())) << size;
    }
    // A whole page that ends inside an array.
    std::string padded = R"({"stores":{"events":{"a":[)";
    padded.insert(padded.size() - 1, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) - padded.size(), ' ');
    const AtPageEnd page(padded);
    EXPECT_FALSE(scan(page.view()));
}
