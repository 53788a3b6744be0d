// The duplicate pass against the pass as first written (SHA-256 of every same-size file), on
// generated trees: the same groups, keepers and records, on one thread and many, with a fresh
// cache, with a cache of an earlier scan after the tree changed, and with a cache kept on disk.
#include "generated_tree.hpp"

#include "media_organize/hash_cache.hpp"

#include <limits>

using namespace dup_test;
using media_organize::DupOptions;
using media_organize::find_duplicates;
using media_organize::HashCache;
using media_organize::ReadCounts;

namespace {

/// A cache that trusts every change time: the tests step past the clock themselves.
HashCache trusting(HashCache cache) {
    cache.trust_changes_before(std::numeric_limits<std::int64_t>::max());
    return cache;
}

void expect_agrees(const std::vector<DupCandidate>& candidates, const DupOptions& options) {
    const auto expected = reference_groups(candidates);
    const auto got = find_duplicates(candidates, options);
    EXPECT_EQ(members_of(got), members_of(expected));
    EXPECT_EQ(records_with(candidates, got), records_with(candidates, expected));
}

}  // namespace

TEST(DuplicatesDifferential, AgreesWithTheFirstPassOnGeneratedTrees) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        GeneratedTree tree(seed);
        const auto candidates = tree.candidates();
        ASSERT_FALSE(reference_groups(candidates).empty());
        expect_agrees(candidates, {.threads = 1});
        expect_agrees(candidates, {.threads = 4});
    }
}

TEST(DuplicatesDifferential, AgreesWithACacheOfAnEarlierScanAfterTheTreeChanged) {
    for (const unsigned seed : {5u, 6u, 7u}) {
        SCOPED_TRACE(seed);
        GeneratedTree tree(seed);
        test_support::TempDir store;
        const auto file = store / "cache";
        {
            auto cache = trusting(HashCache::load(file));
            expect_agrees(tree.candidates(), {.cache = &cache});
            ASSERT_TRUE(cache.save());
        }
        {
            // Nothing changed: nothing is read, and the answer is the same.
            auto cache = trusting(HashCache::load(file));
            ASSERT_FALSE(cache.ignored_because());
            ReadCounts counts;
            expect_agrees(tree.candidates(), {.cache = &cache, .counts = &counts});
            EXPECT_EQ(counts.files_opened.load(), 0u);
            ASSERT_TRUE(cache.save());
        }
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            past_clock_step();
            tree.change();
            auto cache = trusting(HashCache::load(file));
            ASSERT_FALSE(cache.ignored_because());
            expect_agrees(tree.candidates(), {.threads = round == 1 ? 1u : 0u, .cache = &cache});
            cache.forget_unseen_under(tree.root());
            ASSERT_TRUE(cache.save());
        }
    }
}
