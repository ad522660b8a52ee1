// The seeded hash of the look-up maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/hash.h"

using namespace kestro;

namespace {

// `n` names that the standard library's fixed hash puts into one bucket of
// a set reserved for `n` entries.
std::vector<std::string> colliding_names(std::size_t n) {
    std::unordered_set<std::string> probe;
    probe.reserve(n);
    const std::size_t buckets = probe.bucket_count();
    std::vector<std::string> out;
    for (std::size_t i = 0; out.size() < n; ++i) {
        std::string name = "Name" + std::to_string(i);
        if (std::hash<std::string>{}(name) % buckets == 0) out.push_back(std::move(name));
    }
    return out;
}

template <class Set>
std::size_t largest_bucket(const std::vector<std::string>& names) {
    Set set;
    set.reserve(names.size());
    for (const std::string& n : names) set.insert(n);
    std::size_t most = 0;
    for (std::size_t b = 0; b < set.bucket_count(); ++b) most = std::max(most, set.bucket_size(b));
    return most;
}

}  // namespace

TEST(SeededHash, NamesThatCollideUnderTheFixedHashSpreadOut) {
    const std::vector<std::string> names = colliding_names(1000);
    ASSERT_EQ(largest_bucket<std::unordered_set<std::string>>(names), names.size());
    // A random hash puts a dozen into one of ~1000 buckets with a
    // probability below 1e-6.
    EXPECT_LE(largest_bucket<HashSet<std::string>>(names), 12u);
}

TEST(SeededHash, LooksUpByViewAndByPair) {
    HashMap<std::string, int> by_name;
    by_name.emplace("Order", 1);
    EXPECT_EQ(by_name.find(std::string_view("Order"))->second, 1);
    EXPECT_FALSE(by_name.contains(std::string_view("Orde")));

    using Names = std::pair<std::string_view, std::string_view>;
    HashSet<Names> pairs;
    pairs.insert(Names{"ab", "c"});
    EXPECT_TRUE(pairs.contains(Names{"ab", "c"}));
    EXPECT_FALSE(pairs.contains(Names{"a", "bc"}));
    const SeededHash h;
    EXPECT_EQ(h(std::string("x")), h(std::string_view("x")));
    EXPECT_NE(h(Names{"ab", "c"}), h(Names{"a", "bc"}));
}
