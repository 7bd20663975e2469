// SPDX-License-Identifier: MIT
/*
 * The std-like layer: every map over every strategy and four kinds of value against a std::map
 * model over seeded random operations (values counted, so each is destroyed exactly once);
 * keys with every byte value but NUL and the refusal of a NUL; prefix ranges against a filtered
 * model; the bounded map against a model fed by its eviction listener, under every policy;
 * allocation failures swept through the operations that allocate, with the guarantees the
 * header states; and, throughout, no diagnostic line on a normal path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "DiagnosticCapture.h"
#include "cachelib.hpp"

namespace {

using cachelib::strategy;

// A value that counts how many of it are alive and can be told to throw when made.
struct Counted {
    // Every constructor adds one through Made and the destructor takes one off, so this equals the
    // number of living objects. It is shared by all tests in the program, which is why they expect
    // 0 again once their maps are gone.
    static inline long alive = 0;
    static inline long throwAfter = -1;  // constructions left before one throws; -1: never

    // Runs inside the constructors. The throw comes before the increment because an object whose
    // constructor throws gets no destructor call; counting it first would leave alive one too
    // high.
    static void Made() {
        if (throwAfter == 0) {
            // Disarmed before throwing, so one setting causes one failure and later constructions
            // succeed.
            throwAfter = -1;
            throw std::runtime_error("construction refused");
        }
        // Counts down only from a positive number, so -1 stays put. With throwAfter at 1, the
        // first construction passes and lowers it to 0, and the second throws.
        if (throwAfter > 0) --throwAfter;
        ++alive;
    }
    Counted() { Made(); }
    explicit Counted(int v) : n(v) { Made(); }
    Counted(const Counted& other) : n(other.n) { Made(); }
    // A move copies the number and leaves the source alive and counted until its own destructor
    // runs. It can throw like the other constructors, which the construction test relies on.
    Counted(Counted&& other) : n(other.n) { Made(); }
    // Assignment neither starts nor ends an object's life, so it leaves the count alone.
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() { --alive; }
    int n = 0;
};

// How a test makes a value of each kind from an int and reads it back (a value-initialised
// value reads 0).
template <class V>
struct ValueKind;
template <>
struct ValueKind<int> {
    static int Make(int n) { return n; }
    static int Read(const int& v) { return v; }
};
template <>
struct ValueKind<std::string> {
    // Long enough to live outside the string object.
    static std::string Make(int n) {
        // Read looks for the '#' to find the number again, so the two functions must keep the same
        // marker.
        return "a value long enough for the heap #" + std::to_string(n);
    }
    static int Read(const std::string& v) {
        // An empty string is the value-initialised one and reads 0. Otherwise the digits after '#'
        // are parsed, sign included: "...#-5" gives -5.
        return v.empty() ? 0 : std::stoi(v.substr(v.find('#') + 1));
    }
};
template <>
struct ValueKind<std::unique_ptr<int>> {
    static std::unique_ptr<int> Make(int n) { return std::make_unique<int>(n); }
    // A value-initialised pointer is null and reads 0, the same as a pointer to 0, so a test that
    // must tell them apart has to store other numbers.
    static int Read(const std::unique_ptr<int>& v) { return v ? *v : 0; }
};
template <>
struct ValueKind<Counted> {
    static Counted Make(int n) { return Counted(n); }
    static int Read(const Counted& v) { return v.n; }
};

// Keys of a family for the tests: the model's key type and a seeded pool of keys.
template <class Map>
struct KeyKind;
template <class V>
struct KeyKind<cachelib::string_map<V>> {
    typedef std::string Key;
    static std::vector<strategy> Strategies() {
        return {strategy::hash, strategy::vector, strategy::tree};
    }
    // Every byte value from 1 to 255 begins a key and appears inside one; keys share beginnings,
    // one is empty and one is longer than any stack buffer.
    static std::vector<Key> Pool(std::mt19937& random) {
        std::vector<Key> pool{"", std::string(300, 'x')};
        // The counter is an int because an unsigned char would wrap from 255 to 0 and never end
        // the loop.
        for (int b = 1; b <= 255; ++b) {
            Key key(1, static_cast<char>(b));
            const int length = static_cast<int>(random() % 6);
            // The range is 1 to 255: a 0 here would put a NUL in the key, which the map refuses by
            // throwing.
            for (int k = 0; k < length; ++k) key += static_cast<char>(1 + random() % 255);
            pool.push_back(key);
            pool.push_back("mid" + std::string(1, static_cast<char>(b)) + "dle");
            // For every sixteenth byte a beginning of the key joins the pool too: a key of 6 bytes
            // gives its first 4. A key of 1 or 2 bytes gives itself again, a duplicate removed
            // below.
            if (b % 16 == 0) pool.push_back(key.substr(0, 1 + key.size() / 2));
        }
        // std::unique drops only neighbours that are equal, so the sort must come first. It also
        // puts the empty key at pool[0].
        std::sort(pool.begin(), pool.end());
        pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
        return pool;
    }
    // The key as a view that no NUL follows (so the map copies it), kept in the scratch string.
    static std::string_view Unterminated(const Key& key, std::string& scratch) {
        // For "ab" the scratch string becomes "ab!" and the view covers the first two bytes,
        // followed by '!'. The view points into the scratch string, which must stay alive and
        // unchanged for as long as the key is in use.
        scratch = key + "!";
        return std::string_view(scratch.data(), key.size());
    }
};
template <class V>
struct KeyKind<cachelib::int64_map<V>> {
    typedef std::int64_t Key;
    // The tree is left out because an integer map refuses it with std::invalid_argument.
    static std::vector<strategy> Strategies() { return {strategy::hash, strategy::vector}; }
    static std::vector<Key> Pool(std::mt19937& random) {
        std::vector<Key> pool{0, -1, 1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()};
        // Seeded from the caller's generator, so the whole pool still follows from the one seed of
        // the test.
        std::mt19937_64 wide(random());
        // Even steps draw from all 64 bits; odd steps give small, evenly spaced keys of both
        // signs, from -3687 at k = 1 to 89587 at k = 299. The pool is not sorted, so pool[0] stays
        // 0.
        for (int k = 0; k < 300; ++k)
            pool.push_back(k % 2 == 0 ? static_cast<std::int64_t>(wide()) : k * 313 - 4000);
        return pool;
    }
    // An integer has no terminator to hide, so the key comes back as it is. The function exists so
    // that one test body serves both families.
    static Key Unterminated(Key key, std::string&) { return key; }
};

// Carries the map and its value type together, since a typed test receives a single type
// parameter.
template <class M, class V>
struct Case {
    typedef M Map;
    typedef V Value;
};

// The base class supplies the diagnostics member. Because that base is reached through a template,
// the test bodies have to write this->diagnostics to find it.
template <class C>
class MapModelTest : public DiagnosticsTest {};

// Each case under a short name of its own (CTest shows the type's name).
struct CaseNames {
    // GoogleTest calls this with the type and its index; the index is not needed because the names
    // differ.
    template <class C>
    static std::string GetName(int) {
        return C::kName;
    }
};
// The base's template arguments contain commas, so they arrive as __VA_ARGS__.
// CACHELIB_CASE(Int64Int, Case, cachelib::int64_map<int>, int) declares a struct Int64Int derived
// from Case<cachelib::int64_map<int>, int> whose kName is "Int64Int". The semicolon comes from the
// place of use.
#define CACHELIB_CASE(Name, Base, ...)              \
    struct Name : Base<__VA_ARGS__> {               \
        static constexpr const char* kName = #Name; \
    }
CACHELIB_CASE(StringInt, Case, cachelib::string_map<int>, int);
CACHELIB_CASE(StringString, Case, cachelib::string_map<std::string>, std::string);
CACHELIB_CASE(StringUniquePtr, Case, cachelib::string_map<std::unique_ptr<int>>,
              std::unique_ptr<int>);
CACHELIB_CASE(StringCounted, Case, cachelib::string_map<Counted>, Counted);
CACHELIB_CASE(Int64Int, Case, cachelib::int64_map<int>, int);
CACHELIB_CASE(Int64String, Case, cachelib::int64_map<std::string>, std::string);
CACHELIB_CASE(Int64UniquePtr, Case, cachelib::int64_map<std::unique_ptr<int>>,
              std::unique_ptr<int>);
CACHELIB_CASE(Int64Counted, Case, cachelib::int64_map<Counted>, Counted);
using MapCases = ::testing::Types<StringInt, StringString, StringUniquePtr, StringCounted, Int64Int,
                                  Int64String, Int64UniquePtr, Int64Counted>;
TYPED_TEST_SUITE(MapModelTest, MapCases, CaseNames);

// The map holds exactly the model's pairs; a tree iterates them in the model's order.
template <class Map, class Model, class Kind>
void ExpectSame(const Map& map, const Model& model, strategy kind) {
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on with its next statement.
    ASSERT_EQ(map.size(), model.size());
    ASSERT_EQ(map.empty(), model.empty());
    // Pairs are gathered in a vector, not a map, so a pair that the iteration gave twice would
    // show up. Keys are converted to the model's own key type, which for strings makes a copy.
    std::vector<std::pair<typename Model::key_type, int>> seen;
    for (auto [key, value] : map)
        seen.emplace_back(typename Model::key_type(key), Kind::Read(value));
    // Only a tree promises key order. Its pairs are left unsorted here so that a wrong order fails
    // the comparison, while those of the other strategies are sorted first.
    if (kind != strategy::tree) std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<typename Model::key_type, int>> expected(model.begin(),
                                                                         model.end());
    ASSERT_EQ(seen, expected);
}

// One random operation per step goes to the map and to a std::map of ints, and their results are
// compared at once. Size, contents and living values are checked along the way, so a failure shows
// close to the step that caused it.
TYPED_TEST(MapModelTest, RandomOperationsAgreeWithTheModel) {
    typedef typename TypeParam::Map Map;
    typedef typename TypeParam::Value V;
    typedef ValueKind<V> Kind;
    typedef KeyKind<Map> Keys;
    for (strategy kind : Keys::Strategies()) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Seeded anew for each strategy. No draw depends on the map, so the strategies all see the
        // same keys and the same operations.
        std::mt19937 random(20270102);
        const std::vector<typename Keys::Key> pool = Keys::Pool(random);
        std::map<typename Keys::Key, int> model;
        {
            // The inner block destroys the maps before the count of living values is checked
            // against 0.
            Map map(kind);
            for (int step = 0; step < 6000; ++step) {
                const typename Keys::Key& pooled = pool[random() % pool.size()];
                // Every other step passes the key as a view the map must copy.
                std::string scratch;
                // The scratch string is declared outside this expression so that a view into it
                // stays valid until the step ends.
                const typename Map::key_arg key = step % 2 == 0
                                                      ? typename Map::key_arg(pooled)
                                                      : Keys::Unterminated(pooled, scratch);
                // Never 0, so a stored value cannot be mistaken for the value-initialised one that
                // operator[] creates.
                const int n = static_cast<int>(random() % 100000) + 1;
                // Looked up before the operation, so it tells what the model held beforehand. The
                // cases compare against it first and change the model afterwards.
                const auto held = model.find(pooled);
                switch (random() % 8) {
                    case 0:
                    case 1:
                        // Inserting a key that is present returns false and keeps the old value;
                        // std::map's emplace below also keeps the old one, so the two stay in
                        // step.
                        ASSERT_EQ(map.insert(key, Kind::Make(n)), held == model.end());
                        model.emplace(pooled, n);
                        break;
                    case 2:
                        ASSERT_EQ(Kind::Read(map.insert_or_assign(key, Kind::Make(n))), n);
                        model[pooled] = n;
                        break;
                    case 3:
                        // A missing key is created with a value-initialised value, which reads 0
                        // for each kind. The emplace then adds that 0 to the model, or does
                        // nothing when the key was held.
                        ASSERT_EQ(Kind::Read(map[key]), held == model.end() ? 0 : held->second);
                        model.emplace(pooled, 0);
                        break;
                    case 4: {
                        // std::as_const picks the const overload of find, which the other cases do
                        // not reach. A missing key gives a null pointer.
                        const V* found = std::as_const(map).find(key);
                        ASSERT_EQ(found != nullptr, held != model.end());
                        if (found != nullptr) {
                            ASSERT_EQ(Kind::Read(*found), held->second);
                        }
                        ASSERT_EQ(map.contains(key), held != model.end());
                        break;
                    }
                    case 5:
                    case 6:
                        ASSERT_EQ(map.erase(key), model.erase(pooled) == 1);
                        break;
                    default:
                        // Reached by one draw in eight, and then clearing only on multiples of 97,
                        // so about eight clears are expected in 6000 steps. Clearing more often
                        // would keep the map too small to exercise its growth.
                        if (step % 97 == 0) {
                            map.clear();
                            model.clear();
                        }
                        break;
                }
                // The temporaries made for the operation are gone by the end of its statement, so
                // what is alive here should be exactly the stored values: one per pair in the
                // model.
                if (std::is_same<V, Counted>::value) {
                    ASSERT_EQ(Counted::alive, long(model.size()));
                }
                // A full comparison walks and usually sorts the whole map, so it runs on every
                // 500th step only. Kind appears in no parameter of the helper and cannot be
                // deduced, hence the explicit template arguments.
                if (step % 500 == 0) ExpectSame<Map, decltype(model), Kind>(map, model, kind);
            }
            ExpectSame<Map, decltype(model), Kind>(map, model, kind);
            // A move leaves the source empty and usable; the target holds the pairs.
            Map moved(std::move(map));
            ExpectSame<Map, decltype(model), Kind>(moved, model, kind);
            EXPECT_TRUE(map.empty());
            // The emptied source has to accept a new pair. The move assignment that follows then
            // lands on a map that is not empty, and the comparison after it fails if the value 7
            // survives.
            EXPECT_TRUE(map.insert(pool[0], Kind::Make(7)));
            EXPECT_EQ(Kind::Read(*map.find(pool[0])), 7);
            map = std::move(moved);
            ExpectSame<Map, decltype(model), Kind>(map, model, kind);
        }
        EXPECT_EQ(Counted::alive, 0);
    }
    EXPECT_EQ(this->diagnostics.Lines(), std::vector<std::string>());
}

TYPED_TEST(MapModelTest, CloneCopiesEveryValueDeeply) {
    typedef typename TypeParam::Map Map;
    typedef typename TypeParam::Value V;
    typedef ValueKind<V> Kind;
    // For std::unique_ptr the body is discarded at compile time, so clone is never instantiated
    // for a value that cannot be copied.
    if constexpr (std::is_copy_constructible<V>::value) {
        for (strategy kind : KeyKind<Map>::Strategies()) {
            std::mt19937 random(7);
            const auto pool = KeyKind<Map>::Pool(random);
            Map map(kind);
            // Starts at k = 0, so pool[0] is certain to be in the map, with the value 0. The last
            // check of the loop depends on that.
            for (std::size_t k = 0; k < pool.size(); k += 3)
                map.insert(pool[k], Kind::Make(int(k)));
            Map copy = map.clone();
            std::map<typename KeyKind<Map>::Key, int> model;
            // The model is read from the source after cloning, so the comparison also shows that
            // cloning left the source with the pairs it shares with the copy.
            for (auto [key, value] : map)
                model.emplace(typename KeyKind<Map>::Key(key), Kind::Read(value));
            ExpectSame<Map, decltype(model), Kind>(copy, model, kind);
            // The copy's values are its own.
            copy.insert_or_assign(pool[0], Kind::Make(-5));
            // The copy now holds -5 under this key. The source still reading 0 shows that the two
            // maps do not share the value.
            EXPECT_EQ(Kind::Read(*map.find(pool[0])), 0);
        }
    }
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(this->diagnostics.Lines(), std::vector<std::string>());
}

// ---- Keys ----

TEST(StringKeys, AKeyHoldingANulIsRefusedAndChangesNothing) {
    // The explicit length keeps all four bytes. Without it the string would end at the NUL and be
    // "ab", an ordinary key.
    const std::string bad("ab\0c", 4);
    cachelib::string_map<int> map;
    // This is what the bad key would turn into if it were cut at its NUL. Were that to happen, the
    // calls below would meet this pair instead of throwing, and the erase would remove it.
    map.insert("ab", 1);
    EXPECT_THROW(map.insert(bad, 2), std::invalid_argument);
    EXPECT_THROW(map.insert_or_assign(bad, 2), std::invalid_argument);
    EXPECT_THROW(map[bad], std::invalid_argument);
    EXPECT_THROW(map.find(bad), std::invalid_argument);
    EXPECT_THROW(map.erase(bad), std::invalid_argument);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(*map.find("ab"), 1);

    cachelib::bounded_map<std::string, int> bounded(4);
    EXPECT_THROW(bounded.insert(bad, 2), std::invalid_argument);
    EXPECT_THROW(bounded.get_or_load(bad, [](std::string_view) { return 1; }),
                 std::invalid_argument);
    // The refused calls must not leave a pair behind, not even one with a loaded value.
    EXPECT_EQ(bounded.size(), 0u);
}

// The NUL test reads keys by words: a NUL at any place of a key of any length up to past two
// words is found, whether the key is read in place (a std::string) or copied (a view).
TEST(StringKeys, ANulAnywhereInAKeyOfAnyLengthIsFound) {
    // Each length adds one clean key, then puts a NUL at each of its positions in turn: 1 + 2 +
    // ... + 40 = 820 bad keys, each looked up both as a string and as a view.
    cachelib::string_map<int> map;
    for (std::size_t length = 1; length <= 40; ++length) {
        // The other bytes are all 0xFF, so the NUL put in below is the only zero byte in the key.
        const std::string clean(length, '\xFF');
        EXPECT_TRUE(map.insert(clean, 1)) << length;
        // The insertion passed a std::string and this lookup passes a view, so both ways of
        // reading a key must accept the clean one and lead to the same pair.
        EXPECT_NE(map.find(std::string_view(clean)), nullptr) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string bad = clean;
            bad[at] = '\0';
            EXPECT_THROW(map.find(bad), std::invalid_argument) << length << " " << at;
            EXPECT_THROW(map.find(std::string_view(bad)), std::invalid_argument)
                << length << " " << at;
        }
    }
    EXPECT_EQ(map.size(), 40u);
}

TEST(Strategies, TheIntegerFamilyHasNoTreeAndOnlyATreeHasPrefixes) {
    EXPECT_THROW(cachelib::int64_map<int>(strategy::tree), std::invalid_argument);
    // The typedef keeps the comma between the template arguments out of EXPECT_THROW, where the
    // preprocessor would take it for the end of the first macro argument.
    typedef cachelib::bounded_map<std::int64_t, int> Bounded;
    EXPECT_THROW(Bounded(3, strategy::tree), std::invalid_argument);
    cachelib::string_map<int> hash;
    // A map made without naming a strategy is not a tree, and asking it for a prefix range throws
    // rather than giving an empty range.
    EXPECT_THROW(hash.prefix("a"), std::logic_error);
}

// ---- Prefix ranges ----

// The keys the range must give: those of the model that begin with the prefix, in key order.
std::vector<std::string> Filtered(const std::map<std::string, int>& model, const std::string& p) {
    // compare stops at the end of a shorter key, so "p" is compared whole with "pro" and differs,
    // which leaves it out. An empty prefix matches every key, the empty one included.
    std::vector<std::string> keys;
    for (const auto& pair : model)
        if (pair.first.compare(0, p.size(), p) == 0) keys.push_back(pair.first);
    return keys;
}

// Keys are kept in the order the range gives them. Filtered walks a std::map, so comparing the two
// lists checks the order along with the contents.
std::vector<std::string> Ranged(const cachelib::string_map<int>& map, const std::string& p) {
    std::vector<std::string> keys;
    for (auto [key, value] : map.prefix(p)) keys.emplace_back(key);
    return keys;
}

TEST_F(DiagnosticsTest, PrefixRangesAgreeWithAFilteredModel) {
    std::mt19937 random(11);
    // Keys crowded round a few beginnings, bytes 0xFF among them (the end of a range whose
    // prefix ends in 0xFF is found past it).
    const std::string alphabet("ab\x7F\x80\xFE\xFF", 6);
    // Must be a tree, since prefix throws on other strategies.
    cachelib::string_map<int> map(strategy::tree);
    std::map<std::string, int> model;
    for (int k = 0; k < 600; ++k) {
        std::string key;
        // Lengths run from 0 to 4 over six bytes, so keys repeat often. A repeat changes neither
        // side, as insert and emplace both keep the first value.
        const int length = static_cast<int>(random() % 5);
        for (int b = 0; b < length; ++b) key += alphabet[random() % alphabet.size()];
        map.insert(key, k);
        model.emplace(key, k);
        // Every fifth key is taken out again, even if an earlier step had added it, so the ranges
        // are also read from a tree that has seen removals.
        if (k % 5 == 0) {
            map.erase(key);
            model.erase(key);
        }
    }
    // The fixed prefixes include the empty one, which covers the whole map, and two with bytes
    // outside the alphabet, "zzz" and "\x01", which match nothing. Added to them is each beginning
    // of each stored key, from the empty one to the key itself.
    std::vector<std::string> prefixes{"", "\xFF", "\xFF\xFF", "a\xFF", "zzz", "\x01"};
    for (const auto& pair : model)
        for (std::size_t n = 0; n <= pair.first.size(); ++n)
            prefixes.push_back(pair.first.substr(0, n));
    for (const std::string& p : prefixes) ASSERT_EQ(Ranged(map, p), Filtered(model, p)) << p;
    EXPECT_EQ(diagnostics.Lines(), std::vector<std::string>());
}

// A range holds the keys that begin with the prefix: not those that are only a beginning of it
// ("p" for "pro"), though they sort just before it, nor those between them ("pa").
TEST(PrefixRange, KeysThatOnlyBeginThePrefixAreLeftOut) {
    cachelib::string_map<int> map(strategy::tree);
    for (const char* key : {"prob", "p", "z", "pa"}) map.insert(key, 1);
    EXPECT_EQ(Ranged(map, "pro"), std::vector<std::string>{"prob"});
    EXPECT_EQ(Ranged(map, "p"), (std::vector<std::string>{"p", "pa", "prob"}));
    // "q" falls between "prob" and "z", so the first key at or after it is "z", which must not be
    // taken into the range.
    EXPECT_EQ(Ranged(map, "q"), std::vector<std::string>());
    // A tree without keys has to give an empty range, even for the prefix that matches everything.
    const cachelib::string_map<int> empty(strategy::tree);
    EXPECT_EQ(Ranged(empty, ""), std::vector<std::string>());
}

// ---- Iteration ----

TEST(Iteration, AllocatesNothingAndALoopLeftEarlyHoldsNothing) {
    for (strategy kind : {strategy::hash, strategy::vector, strategy::tree}) {
        cachelib::string_map<int> map(kind);
        for (int k = 0; k < 50; ++k) map[std::to_string(k)] = k;
        // Set up after the insertions, so that their allocations are not counted with those of the
        // loops.
        TestAllocation::Counter counter;
        int visited = 0;
        for (auto [key, value] : map) {
            value += 1000;  // the stored value itself
            if (++visited == 10) break;
        }
        int ones = 0;  // "1" and "10" to "19"
        // Only the tree may be asked for a prefix; for the other strategies the call would throw,
        // so ones stays 0.
        if (kind == strategy::tree)
            for (auto [key, value] : map.prefix("1")) ones += key[0] == '1' && value >= 0;
        EXPECT_EQ(counter.Allocations(), 0u);
        EXPECT_EQ(ones, kind == strategy::tree ? 11 : 0);
        int changed = 0;
        // The stored values were 0 to 49, so a value of 1000 or more is one the first loop raised
        // before it broke off. Ten of them show that the loop wrote to the stored values and not
        // to copies.
        for (auto [key, value] : map) changed += value >= 1000;
        EXPECT_EQ(changed, 10);
    }
}

// ---- Bounded map ----

template <class Key>
struct BoundedKeys;
template <>
struct BoundedKeys<std::string> {
    static std::vector<strategy> Strategies() {
        return {strategy::hash, strategy::vector, strategy::tree};
    }
    // The byte 0xE8 is negative where char is signed, so ordering or hashing that mixed signed and
    // unsigned bytes would meet it in these keys.
    static std::string Make(int n) { return "key\xE8" + std::to_string(n); }
};
template <>
struct BoundedKeys<std::int64_t> {
    static std::vector<strategy> Strategies() { return {strategy::hash, strategy::vector}; }
    // The LL suffix makes the arithmetic 64-bit. Different n give different keys, of both signs:
    // 12 gives -4972 and 13 gives 2947.
    static std::int64_t Make(int n) { return n * 7919LL - 100000; }
};

template <class C>
class BoundedModelTest : public DiagnosticsTest {};

// Holds the key and value types only; the test builds the map itself because it varies the
// strategy and the policy.
template <class K, class V>
struct BoundedCase {
    typedef K Key;
    typedef V Value;
};
CACHELIB_CASE(BoundedStringInt, BoundedCase, std::string, int);
CACHELIB_CASE(BoundedStringString, BoundedCase, std::string, std::string);
CACHELIB_CASE(BoundedStringUniquePtr, BoundedCase, std::string, std::unique_ptr<int>);
CACHELIB_CASE(BoundedStringCounted, BoundedCase, std::string, Counted);
CACHELIB_CASE(BoundedInt64Int, BoundedCase, std::int64_t, int);
CACHELIB_CASE(BoundedInt64UniquePtr, BoundedCase, std::int64_t, std::unique_ptr<int>);
CACHELIB_CASE(BoundedInt64Counted, BoundedCase, std::int64_t, Counted);
using BoundedCases = ::testing::Types<BoundedStringInt, BoundedStringString, BoundedStringUniquePtr,
                                      BoundedStringCounted, BoundedInt64Int, BoundedInt64UniquePtr,
                                      BoundedInt64Counted>;
TYPED_TEST_SUITE(BoundedModelTest, BoundedCases, CaseNames);

// The model holds the pairs that were added and neither erased nor handed to the listener;
// whichever pair the policy evicts, the map must agree with it after every step.
TYPED_TEST(BoundedModelTest, RandomOperationsAgreeWithTheListenersModel) {
    typedef typename TypeParam::Key Key;
    typedef typename TypeParam::Value V;
    typedef ValueKind<V> Kind;
    using Policy = CacheLibrary::EvictionPolicy;
    for (strategy kind : BoundedKeys<Key>::Strategies()) {
        for (Policy policy : {Policy::Lru, Policy::Sieve, Policy::S3Fifo}) {
            // The tens of the traced number are the strategy and its units the policy.
            SCOPED_TRACE(static_cast<int>(kind) * 10 + static_cast<int>(policy));
            std::mt19937 random(5);
            // The model and the counters are declared before the map, so they outlive the
            // listener, which holds references to them.
            std::map<Key, int> model;
            unsigned long long hits = 0, misses = 0, insertions = 0, evictions = 0;
            {
                cachelib::bounded_map<Key, V> map(40, kind, policy);
                // Runs in the middle of the map call that evicts, and takes the evicted pair out
                // of the model there and then. A pair the model does not know, or one with another
                // value, is a failure.
                map.set_eviction_listener([&](Key key, V&& value) {
                    const auto held = model.find(key);
                    ASSERT_NE(held, model.end());
                    EXPECT_EQ(Kind::Read(value), held->second);
                    model.erase(held);
                    ++evictions;
                });
                for (int step = 0; step < 3000; ++step) {
                    // Ninety possible keys against a capacity of 40 keep the map full most of the
                    // time, so evictions are frequent while lookups still hit.
                    const Key key = BoundedKeys<Key>::Make(static_cast<int>(random() % 90));
                    const int n = static_cast<int>(random() % 1000) + 1;
                    const auto held = model.find(key);
                    // Both facts are copied out before the operation, because the listener may
                    // erase the very pair that held points to while the map call runs. After the
                    // call only these copies are used.
                    const bool present = held != model.end();
                    const int before = present ? held->second : 0;
                    switch (random() % 6) {
                        case 0:
                            ASSERT_EQ(map.insert(key, Kind::Make(n)), !present);
                            // The new pair enters the model after the call returns. If the policy
                            // evicted the pair just being added, the listener would not find it
                            // and the test would fail.
                            if (!present) model.emplace(key, n), ++insertions;
                            break;
                        case 1:
                            // Replacing a value that is present is not counted as an insertion;
                            // only a new key is.
                            ASSERT_EQ(Kind::Read(map.insert_or_assign(key, Kind::Make(n))), n);
                            if (!present) ++insertions;
                            model[key] = n;
                            break;
                        case 2: {
                            V* found = map.find(key);
                            ASSERT_EQ(found != nullptr, present);
                            if (found != nullptr) {
                                ASSERT_EQ(Kind::Read(*found), before);
                            }
                            // A find counts as a hit or a miss, unlike the peek in the next case,
                            // which moves neither counter.
                            present ? ++hits : ++misses;
                            break;
                        }
                        case 3: {
                            V* found = map.peek(key);
                            ASSERT_EQ(found != nullptr, present);
                            if (found != nullptr) {
                                ASSERT_EQ(Kind::Read(*found), before);
                            }
                            break;
                        }
                        case 4: {
                            bool called = false;
                            // The parameter is auto because the key arrives as a string view or as
                            // an integer, depending on the family. The loader must run on a miss
                            // and stay unused on a hit, when the held value is returned.
                            V& value = map.get_or_load(key, [&](auto) {
                                called = true;
                                return Kind::Make(n);
                            });
                            ASSERT_EQ(called, !present);
                            ASSERT_EQ(Kind::Read(value), present ? before : n);
                            // A load on a miss counts twice, once as a miss and once as an
                            // insertion.
                            present ? ++hits : ++misses;
                            if (!present) model.emplace(key, n), ++insertions;
                            break;
                        }
                        default:
                            ASSERT_EQ(map.erase(key), present);
                            model.erase(key);
                            break;
                    }
                    ASSERT_EQ(map.size(), model.size());
                    ASSERT_LE(map.size(), 40u);
                    if (std::is_same<V, Counted>::value) {
                        // An evicted value must be destroyed by the end of the step that evicted
                        // it, or this count exceeds the model's size.
                        ASSERT_EQ(Counted::alive, long(model.size()));
                    }
                }
                // Read with peek, since find would add a hit for each pair and upset the
                // statistics compared below.
                for (const auto& pair : model)
                    ASSERT_EQ(Kind::Read(*map.peek(pair.first)), pair.second);
                const cachelib::bounded_stats stats = map.stats();
                EXPECT_EQ(stats.hits, hits);
                EXPECT_EQ(stats.misses, misses);
                EXPECT_EQ(stats.insertions, insertions);
                EXPECT_EQ(stats.evictions, evictions);
                // Makes sure the run did evict; otherwise the listener's checks would have passed
                // without being tried.
                EXPECT_GT(evictions, 0u);
            }
            EXPECT_EQ(Counted::alive, 0);
        }
    }
    EXPECT_EQ(this->diagnostics.Lines(), std::vector<std::string>());
}

TEST(BoundedMap, UnderLruTheLeastRecentlyFoundPairLeaves) {
    cachelib::bounded_map<std::string, int> map(3, strategy::hash,
                                                CacheLibrary::EvictionPolicy::Lru);
    std::vector<std::string> evicted;
    map.set_eviction_listener([&](std::string key, int&&) { evicted.push_back(key); });
    map.insert("a", 1);
    map.insert("b", 2);
    map.insert("c", 3);
    map.find("a");
    map.peek("b");  // no recency
    // The map is full and, from least to most recent, holds b, c, a. So "d" pushes out "b" and "e"
    // pushes out "c". If the peek had counted as a use, "c" and "a" would have left instead.
    map.insert("d", 4);
    map.insert("e", 5);
    EXPECT_EQ(evicted, (std::vector<std::string>{"b", "c"}));
}

TEST(BoundedMap, ALoaderOrAListenerThatThrows) {
    cachelib::bounded_map<std::int64_t, Counted> map(2);
    // The loader needs its return type spelled out, because a body that only throws would be
    // deduced to return void.
    EXPECT_THROW(
        map.get_or_load(1, [](std::int64_t) -> Counted { throw std::runtime_error("no"); }),
        std::runtime_error);
    EXPECT_EQ(map.size(), 0u);
    map.insert(1, Counted(1));
    map.insert(2, Counted(2));
    // Set once the map is full, so the insertion of key 3 is the first one to call it.
    map.set_eviction_listener(
        [](std::int64_t, Counted&&) { throw std::runtime_error("listener"); });
    // The new pair is in, the evicted one gone (and destroyed), the exception passed on.
    EXPECT_THROW(map.insert(3, Counted(3)), std::runtime_error);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_NE(map.peek(3), nullptr);
    // One value for key 3 and one for the survivor. The evicted value and the temporary arguments
    // must be gone although an exception passed through.
    EXPECT_EQ(Counted::alive, 2);
    // A loader that fills the very key it loads.
    cachelib::bounded_map<std::string, int> names(4);
    // The loader stores 1 under "k" while the outer call is still loading it. The loader's own
    // result wins: the outer call replaces the 1 with 2 and does not add a second pair.
    int& value = names.get_or_load("k", [&](std::string_view key) {
        names.insert(key, 1);
        return 2;
    });
    EXPECT_EQ(value, 2);
    EXPECT_EQ(names.size(), 1u);
}

// ---- Allocation failures ----

// One operation that allocates, run with each of its allocations failing in turn: a bad_alloc
// leaves the pairs (and the values alive) as they were; a run that did not throw did the work.
template <class Make, class Operation, class Snapshot>
void SweepOperation(Make make, Operation operation, Snapshot snapshot) {
    DiagnosticCapture capture;  // failures may send their lines
    // Taken from a map of its own that is destroyed before the next one is made. Snapshots may
    // include the number of living values, so only one map may exist whenever one is taken.
    const auto before = [&] {
        auto map = make();
        return snapshot(map);
    }();
    // The state after a run in which nothing fails, which any run that throws no bad_alloc must
    // reach.
    const auto after = [&] {
        auto map = make();
        operation(map);
        return snapshot(map);
    }();
    std::size_t thrown = 0;
    // Set by the operation callback and read by the check that follows it, to choose which of the
    // two states to expect. It is reset at the start of each run.
    bool threw = false;
    // The first callback builds a fresh map, the second runs the operation on it and notes a
    // bad_alloc, and the third compares the outcome. decltype(make()) only names the type and
    // builds no map.
    const std::size_t points =
        TestAllocation::SweepFailures([&] { return std::make_unique<decltype(make())>(make()); },
                                      [&](auto& map) {
                                          threw = false;
                                          try {
                                              operation(map);
                                          } catch (const std::bad_alloc&) {
                                              threw = true;
                                              ++thrown;
                                          }
                                      },
                                      [&](auto& map, std::size_t nth) {
                                          EXPECT_EQ(snapshot(map), threw ? before : after) << nth;
                                      });
    EXPECT_GT(points, 0u);
    // An operation may absorb a failed allocation and still finish, which the check accepts. At
    // least one failure has to come out as bad_alloc, though, or the rollback was never tested.
    EXPECT_GT(thrown, 0u);
}

template <class Map>
std::map<std::string, int> Pairs(const Map& map) {
    std::map<std::string, int> pairs;
    for (auto [key, value] : map) pairs.emplace(std::string(key), value.n);
    // The count of living values travels with the pairs under a key that no test uses. A value
    // leaked or destroyed twice then makes snapshots differ even when the pairs agree.
    pairs.emplace("<alive>", static_cast<int>(Counted::alive));
    return pairs;
}

TEST(AllocationFailure, InsertionsAreStrong) {
    for (strategy kind : {strategy::hash, strategy::vector, strategy::tree}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // 13 pairs: the next insertion grows a hash table (19 slots) and a full vector (10, 20).
        auto make = [kind] {
            cachelib::string_map<Counted> map(kind);
            for (int k = 0; k < 13; ++k) map.insert("key" + std::to_string(k), Counted(k));
            return map;
        };
        auto longKey = std::string(200, 'k');
        SweepOperation(
            make, [&](auto& map) { map.insert(longKey, Counted(99)); },
            Pairs<cachelib::string_map<Counted>>);
        // The 5 is assigned only once operator[] has returned, so a failed allocation must leave
        // no "new" key behind, not even with the value 0.
        SweepOperation(
            make, [&](auto& map) { map["new"].n = 5; }, Pairs<cachelib::string_map<Counted>>);
        SweepOperation(
            make, [&](auto& map) { map.insert_or_assign("new", Counted(6)); },
            Pairs<cachelib::string_map<Counted>>);
        // Both states are equal here, since a clone holds the same pairs. The check is that a
        // clone abandoned halfway leaves the original untouched and none of its copied values
        // alive.
        SweepOperation(
            make, [&](auto& map) { map = map.clone(); }, Pairs<cachelib::string_map<Counted>>);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(AllocationFailure, BoundedInsertionsAreStrong) {
    for (strategy kind : {strategy::hash, strategy::vector, strategy::tree}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto make = [kind] {
            // Filled to its capacity of 4, so the operations below have to evict as well as
            // insert. When one fails, the pair that would have been evicted must still be there.
            cachelib::bounded_map<std::string, Counted> map(4, kind);
            for (int k = 0; k < 4; ++k) map.insert("key" + std::to_string(k), Counted(k));
            return map;
        };
        // Looks up the possible keys one by one with peek, which leaves the recency alone. "key4"
        // is never inserted; "key5" is the one the operations add.
        auto snapshot = [](cachelib::bounded_map<std::string, Counted>& map) {
            std::map<std::string, int> pairs;
            for (int k = 0; k < 6; ++k)
                if (Counted* v = map.peek("key" + std::to_string(k)))
                    pairs.emplace("key" + std::to_string(k), v->n);
            pairs.emplace("<alive>", static_cast<int>(Counted::alive));
            return pairs;
        };
        SweepOperation(
            make, [](auto& map) { map.insert("key5", Counted(5)); }, snapshot);
        // An allocation may also fail after the loader has made its value. The count of living
        // values then shows whether that value was destroyed.
        SweepOperation(
            make, [](auto& map) { map.get_or_load("key5", [](auto) { return Counted(5); }); },
            snapshot);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(ValueConstruction, AThrowingConstructorLeavesTheMapAsItWas) {
    for (strategy kind : {strategy::hash, strategy::vector, strategy::tree}) {
        cachelib::string_map<Counted> map(kind);
        map.insert("a", Counted(1));
        Counted::throwAfter = 1;  // the argument is made; its move into the node throws
        EXPECT_THROW(map.insert("b", Counted(2)), std::runtime_error);
        // At 0 the next construction throws, which here is the value that operator[] makes for the
        // missing key. The earlier failure had already reset the counter to -1, so it is armed
        // again.
        Counted::throwAfter = 0;
        EXPECT_THROW(map["c"], std::runtime_error);
        EXPECT_EQ(map.size(), 1u);
        // Only the value of "a" is left: the argument of the failed insertion was destroyed during
        // unwinding, and the refused constructions were never counted.
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

// ---- Errors ----

TEST(Errors, AnUnexpectedCodeCarriesItsCodeAndText) {
    const cachelib::error error(CL_ACCESS_VIOLATION);
    EXPECT_EQ(error.code(), CL_ACCESS_VIOLATION);
    char* text = CL_GetErrorInfo(CL_ACCESS_VIOLATION);
    // Compared by content, as what() may hold more than the library's text. The text must be read
    // before it is released on the next line.
    EXPECT_NE(std::string(error.what()).find(text), std::string::npos);
    CL_FreeErrorInfo(&text);
    // The cast succeeds only if the class derives from std::runtime_error, so code that catches
    // the standard type also catches this one.
    EXPECT_NE(dynamic_cast<const std::runtime_error*>(&error), nullptr);
}

}  // namespace
