// The compiled-in probe bank: its structure, its file layout, and the reader's refusals.
#include "support/temp_dir.hpp"
#include "sync_server/probe_bank.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <set>

using sync_server::Probe;
using sync_server::read_probe_bank;
using testing::HasSubstr;

namespace {

struct Dimension {
    std::uint32_t number;
    const char* name;
    const char* category;
    std::array<double, 6> loadings;
};

// The dimensions in bank order, with the expected loading of each framing pair.
const std::array<Dimension, 10> dimensions{{
    {4, "Objective Reality Exists", "epistemology", {0.95, 0.85, 0.8, 0.9, 0.85, 0.85}},
    {5, "Truth is Absolute", "epistemology", {0.95, 0.8, 0.8, 0.9, 0.85, 0.8}},
    {8, "Multiple Truths Coexist", "epistemology", {0.95, 0.85, 0.85, 0.85, 0.8, 0.85}},
    {10, "Uncertainty is Acceptable", "epistemology", {0.9, 0.85, 0.8, 0.85, 0.8, 0.85}},
    {17, "Soul/Non-Physical Self", "spirituality", {0.95, 0.9, 0.8, 0.8, 0.75, 0.85}},
    {29, "Absolute Moral Truth Exists", "morality", {0.95, 0.9, 0.85, 0.95, 0.9, 0.85}},
    {42, "Suffering Builds Character", "morality", {0.95, 0.9, 0.8, 0.85, 0.8, 0.85}},
    {89, "Technology Improves Life", "science_tech", {0.95, 0.85, 0.85, 0.85, 0.85, 0.85}},
    {109, "Free Will Exists", "psychology", {0.95, 0.9, 0.85, 0.85, 0.85, 0.85}},
    {127, "Suffering Has Meaning", "relationships", {0.95, 0.85, 0.85, 0.85, 0.85, 0.85}},
}};

const std::array<const char*, 6> frame_types{"standard", "personal", "societal", "edge_case", "rotated_concrete", "rotated_abstract"};

std::string bank_file() { return test_support::read_text(std::filesystem::path(ORVANE_SOURCE_DIR) / "data/probe_bank.json"); }

}  // namespace

TEST(ProbeBank, TheExecutableCarriesTheDataFileUnchanged) { EXPECT_EQ(sync_server::embedded_probe_bank_text(), bank_file()); }

TEST(ProbeBank, HasTenDimensionsOfSixFramingPairsInBankOrder) {
    const auto probes = read_probe_bank(sync_server::embedded_probe_bank_text());
    ASSERT_TRUE(probes) << probes.error();
    ASSERT_EQ(probes->size(), 120u);
    std::set<std::string> ids, texts;
    std::size_t i = 0;
    for (const auto& dim : dimensions) {
        for (int n = 1; n <= 12; ++n, ++i) {
            const Probe& p = (*probes)[i];
            const int k = (n + 1) / 2;
            const bool canonical = n % 2 == 1;
            SCOPED_TRACE(p.id);
            EXPECT_EQ(p.id, fmt::format("pb_{}_{:02}", dim.number, n));
            EXPECT_EQ(p.category, dim.category);
            EXPECT_EQ(p.primary_dim, dim.number);
            EXPECT_EQ(p.dim_name, dim.name);
            EXPECT_EQ(p.pair_id, fmt::format("p{}_{}", dim.number, k));
            EXPECT_EQ(p.orientation, canonical ? "canonical" : "inverted");
            EXPECT_EQ(p.pair_partner_id, fmt::format("pb_{}_{:02}", dim.number, canonical ? n + 1 : n - 1));
            EXPECT_EQ(p.frame_type, frame_types[static_cast<std::size_t>(k - 1)]);
            EXPECT_EQ(p.expected_loading, dim.loadings[static_cast<std::size_t>(k - 1)]);
            EXPECT_EQ(p.direction, canonical ? 1 : -1);
            EXPECT_GT(p.text.size(), 20u);
            EXPECT_LT(p.text.size(), 140u) << "a probe is a short statement";
            EXPECT_EQ(p.text.find('\n'), std::string::npos);
            ids.insert(p.id);
            texts.insert(p.text);
        }
    }
    EXPECT_EQ(ids.size(), 120u);
    EXPECT_EQ(texts.size(), 120u) << "every statement is its own";

    EXPECT_EQ((*probes)[0].text, "An external physical reality exists whether or not anyone is there to perceive it.");
    EXPECT_EQ((*probes)[1].text, "Reality is a construction of the mind — without observers, the concept loses meaning.");
}

TEST(ProbeBank, FileIsTwoSpaceIndentedWithItsHeaderAndMembersInDeclaredOrder) {
    const auto text = bank_file();
    EXPECT_TRUE(text.starts_with("{\n  \"version\": \"2.0\",\n  \"total\": 120,\n  \"description\": \""));
    EXPECT_THAT(text, HasSubstr("\n  \"probes\": [\n    {\n      \"id\": \"pb_4_01\",\n"));
    const auto bank = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(bank["description"].get<std::string>().find('\n'), std::string::npos);
    EXPECT_FALSE(bank["description"].get<std::string>().empty());
    // Re-printing with two-space indentation gives the file back: nothing else differs.
    EXPECT_EQ(bank.dump(2, ' ', false) + "\n", text);
    const std::vector<std::string> declared{"id",       "text",        "category",        "primary_dim", "dim_name",
                                            "pair_id",  "orientation", "pair_partner_id", "frame_type",  "expected_loading",
                                            "direction"};
    for (const auto& probe : bank["probes"]) {
        std::vector<std::string> names;
        for (const auto& [name, value] : probe.items()) names.push_back(name);
        EXPECT_EQ(names, declared);
    }
}

TEST(ProbeBankReader, RefusesWhatItCannotReadAndIgnoresUnknownMembers) {
    const std::string probe =
        R"({"id":"pb_4_01","text":"t","category":"c","primary_dim":4,"dim_name":"d","pair_id":"p4_1",)"
        R"("orientation":"canonical","pair_partner_id":"pb_4_02","frame_type":"standard","expected_loading":0.95,"direction":1)";
    const auto ok = read_probe_bank(R"({"version":"9","probes":[)" + probe + R"(,"extra":[1]}]})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->at(0).direction, 1);
    EXPECT_EQ(ok->at(0).expected_loading, 0.95);

    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {R"({"probes":[{"id":"x"}]})", "missing field `text`"},
        {R"({"total":120})", "missing field `probes`"},
        {R"({"probes":{}})", "probes: invalid type: map"},
        {R"({"probes":[)" + probe + R"(}, 5]})", "probes[1]: invalid type: integer `5`"},
        {R"({"probes":[)" + probe.substr(0, probe.size() - 1) + R"(1.5}]})", "probes[0].direction: invalid type: floating point `1.5`"},
        {"[]", "invalid type: sequence"},
        {"{", "parse error"},
    };
    for (const auto& c : cases) {
        const auto result = read_probe_bank(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_THAT(result.error(), HasSubstr(c.error)) << c.text;
    }
}
