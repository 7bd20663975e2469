// SPDX-License-Identifier: MIT
/*
 * libFuzzer target. The first byte of an input picks one of the seven caches (and, for a string
 * cache, the insertion mode); the rest is a sequence of operations on that cache, each checked
 * against a std::map model: result codes, values, counts, iterations, prefix scans, copies, and
 * the callbacks of Delete and DeleteAll, which may come back into the cache while it is being
 * emptied. Any disagreement aborts; the sanitizers catch the rest. Keys come from the input, so
 * they hold bytes above 0x7F, '%' conversions, nothing at all, or more bytes than a diagnostic
 * line holds; every line that shows a key must show it literally.
 *
 * One cache per input and bounded sizes (keys, operations, table sizes) keep an execution short,
 * so the fuzzer spends its time on new inputs rather than on replaying long ones.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"
#include "DebMsg.h"

namespace {

using namespace CacheLibrary;

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

// A long key is longer than any diagnostic line (200 bytes), so the lines' cut shows.
constexpr std::size_t kLongKeyBase = 256;
constexpr std::size_t kLongestKey = kLongKeyBase + 255;
constexpr int kMostOperations = 256;
constexpr unsigned int kLargestRehash = 256;
// A callback that comes back looks at no more than this many pairs of an iteration or scan.
constexpr int kReentryWalk = 8;

// Reads the input front to back; past its end every read yields zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    __int64 Int64Key() {
        const std::uint8_t kind = Byte();
        if ((kind & 3) != 0) return static_cast<__int64>(static_cast<std::int8_t>(Byte()));
        std::uint64_t key = 0;
        for (int i = 0; i < 8; ++i) key = key << 8 | Byte();
        return static_cast<__int64>(key);
    }
    // A key of 0 to 14 bytes from the input, or, for length byte 15, a long one.
    std::string StringKey() {
        const std::uint8_t length = Byte() & 15;
        if (length == 15) return std::string(kLongKeyBase + Byte(), static_cast<char>(Byte() | 1));
        std::string key;
        for (std::uint8_t i = 0; i < length; ++i) {
            const char c = static_cast<char>(Byte());
            key.push_back(c == '\0' ? '%' : c);
        }
        return key;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

std::vector<std::string> g_lines;
void CaptureLine(int, const char* text, int, int) {
    g_lines.emplace_back(text);
}

// Every line must carry the key exactly as given (cut only by the line's length limit).
void CheckLinesShowKey(const std::string& key) {
    for (const std::string& line : g_lines) {
        const std::size_t at = line.find("key=<");
        if (at == std::string::npos) continue;
        const std::string shown = line.substr(at + 5);
        const std::string expected = (key + ">").substr(0, shown.size());
        FUZZ_CHECK(shown.compare(0, expected.size(), expected) == 0);
    }
    g_lines.clear();
}

// The callbacks reach the cache being emptied through this.
class CallbackSink {
public:
    virtual ~CallbackSink() = default;
    virtual void OnValue(void* value) = 0;
    virtual void OnKey(char* key) = 0;
};
CallbackSink* g_sink = nullptr;

void IgnoreValue(void*) {}
void ValueToSink(void* value) {
    g_sink->OnValue(value);
}
void KeyToSink(char*& key) {
    g_sink->OnKey(key);
}

template <class Cache>
constexpr bool kStringCache = std::is_base_of<String::CStringCache, Cache>::value;

// One cache next to its model. The string caches' mode-0 keys are the model's own strings,
// which live as long as their pairs. Values are unique (a running count, either sign) or 0,
// which the callbacks of some caches skip; so a value names its pair.
template <class Cache>
class Target : public CallbackSink {
public:
    static constexpr bool kStrings = kStringCache<Cache>;
    using Key = typename std::conditional<kStrings, std::string, __int64>::type;

    explicit Target(int mode) : m_mode(mode) {}

    void Run(Input& input) {
        for (int done = 0; done < kMostOperations && !input.Done(); ++done) {
            const std::uint8_t op = input.Byte();
            const bool variant = (op & 0x80) != 0;
            switch (op % 10) {
                case 0:
                case 1:
                    Insert(ReadKey(input), NextValue(input.Byte()));
                    break;
                case 2:
                    Find(ReadKey(input));
                    break;
                case 3:
                    Delete(ReadKey(input), variant);
                    break;
                case 4:
                    Iterate(m_cache);
                    break;
                case 5:
                    DeleteAll(variant, input);
                    break;
                case 6:
                    Dump();
                    break;
                case 7:
                    Copy(variant);
                    break;
                default:
                    Special(input, variant);
                    break;
            }
            Check();
        }
        DeleteAll(false, input);
    }

private:
    // ---- Reading --------------------------------------------------------------------------

    Key ReadKey(Input& input) {
        if constexpr (kStrings)
            return input.StringKey();
        else
            return input.Int64Key();
    }
    long NextValue(std::uint8_t byte) {
        if (byte == 0) return 0;
        ++m_counter;
        return (byte & 1) ? m_counter : -m_counter;
    }

    // ---- The operations -------------------------------------------------------------------

    void Insert(const Key& key, long value) {
        if (m_model.empty()) m_cacheMode = m_mode;
        const auto [it, isNew] = m_model.emplace(key, value);
        int rc = InsertInto(it);
        if constexpr (IsHash()) {
            if (rc == CL_OVERFLOW) {
                // A full table: rebuild it without its deleted records, at a size for twice the
                // pairs (every rebuilding grows the table by a fifth at least).
                FUZZ_CHECK(isNew);
                if constexpr (kStrings) CheckLinesShowKey(key);
                g_lines.clear();
                const unsigned int count = m_cache.GetItemsCount();
                FUZZ_CHECK(m_cache.Rehash(2 * count + 2) == CL_SUCCESS);
                rc = InsertInto(it);
            }
        }
        FUZZ_CHECK(rc == (isNew ? CL_SUCCESS : CL_ALREADY_EXISTS));
        if (isNew && value != 0) m_pairOfValue[value] = key;
    }
    int InsertInto(typename std::map<Key, long>::iterator it) {
        if constexpr (kStrings)
            return m_cache.Insert(const_cast<char*>(it->first.c_str()), it->second, m_mode);
        else
            return m_cache.Insert(it->first, it->second);
    }

    void Find(const Key& key) {
        const auto it = m_model.find(key);
        long value = -7;
        FUZZ_CHECK(m_cache.Find(KeyArgument(key), value) ==
                   (it == m_model.end() ? CL_NOT_FOUND : CL_SUCCESS));
        FUZZ_CHECK(value == (it == m_model.end() ? -7 : it->second));
    }

    // `reentering` (mode 0 string caches only) hands the stored key to a callback that comes
    // back into the cache.
    void Delete(const Key& key, bool reentering) {
        const auto it = m_model.find(key);
        long value = -7;
        int rc;
        if constexpr (kStrings) {
            reentering = reentering && m_cacheMode == 0;
            BeginCallbacks();
            m_probe = reentering;
            rc = m_cache.Delete(const_cast<char*>(key.c_str()), value,
                                reentering ? &KeyToSink : Release());
            if (reentering) {
                FUZZ_CHECK(m_keysReleased.size() == (it == m_model.end() ? 0u : 1u));
                if (it != m_model.end()) FUZZ_CHECK(*m_keysReleased.begin() == it->first.c_str());
            }
            EndCallbacks();
        } else {
            rc = m_cache.Delete(key, value);
        }
        FUZZ_CHECK(rc == (it == m_model.end() ? CL_NOT_FOUND : CL_SUCCESS));
        FUZZ_CHECK(value == (it == m_model.end() ? -7 : it->second));
        if (it != m_model.end()) Forget(it);
    }

    // Every pair once; the tree and the map in ascending key order.
    template <class Any>
    void Iterate(Any& cache) {
        std::vector<std::pair<Key, long>> seen;
        void* iterator = nullptr;
        long value = 0;
        KeyOut key;
        int rc = cache.GetFirst(iterator, value, key.Pointer());
        for (; rc == CL_SUCCESS; rc = cache.GetNext(iterator, value, key.Pointer()))
            seen.emplace_back(key.Get(), value);
        FUZZ_CHECK(rc == CL_NOT_FOUND && iterator == nullptr);
        if (!IsOrdered()) std::sort(seen.begin(), seen.end());
        const std::vector<std::pair<Key, long>> expected(m_model.begin(), m_model.end());
        FUZZ_CHECK(seen == expected);
    }

    // `reentering` hands every pair to callbacks that look the cache up, iterate it and scan
    // it while it is being emptied; otherwise the callbacks only count.
    void DeleteAll(bool reentering, Input& input) {
        m_prefix = kStrings ? PrefixOf(input) : std::string();
        BeginCallbacks();
        m_probe = reentering;
        const bool callerKeys = kStrings && m_cacheMode == 0;
        int rc;
        if constexpr (kStrings)
            rc = m_cache.DeleteAll(&ValueToSink, callerKeys ? &KeyToSink : Release());
        else
            rc = m_cache.DeleteAll(&ValueToSink);
        FUZZ_CHECK(rc == CL_SUCCESS);
        // Each non-null value reached its callback once, and in mode 0 each key.
        std::size_t nullPairs = 0;
        for (const auto& pair : m_model) {
            if (pair.second == 0)
                ++nullPairs;
            else
                FUZZ_CHECK(m_valuesDelivered.count(pair.second) == 1);
            if constexpr (kStrings)
                if (callerKeys) FUZZ_CHECK(m_keysReleased.count(pair.first.c_str()) == 1);
        }
        FUZZ_CHECK(m_valuesDelivered.size() + m_nullDeliveries <= m_model.size());
        FUZZ_CHECK(m_nullDeliveries <= nullPairs);
        FUZZ_CHECK(!callerKeys || m_keysReleased.size() == m_model.size());
        EndCallbacks();
        m_model.clear();
        m_pairOfValue.clear();
    }

    void Dump() {
        std::ostringstream out;
        m_cache.Dump(out);
        if constexpr (kStrings)
            for (const auto& pair : m_model)
                FUZZ_CHECK(out.str().find(pair.first) != std::string::npos);
    }

    // A copy (constructed or assigned) holds the same pairs, and emptying it leaves the
    // original alone.
    void Copy(bool assign) {
        Cache copy;
        if (assign) {
            copy = m_cache;
        } else {
            Cache constructed(m_cache);
            Iterate(constructed);
            EmptyCopy(constructed);
            return;
        }
        Iterate(copy);
        EmptyCopy(copy);
    }
    void EmptyCopy(Cache& copy) {
        if constexpr (kStrings)
            FUZZ_CHECK(copy.DeleteAll(&IgnoreValue, Release()) == CL_SUCCESS);
        else
            FUZZ_CHECK(copy.DeleteAll(&IgnoreValue) == CL_SUCCESS);
        FUZZ_CHECK(copy.GetItemsCount() == 0);
    }

    // What only one kind of cache offers: the tree's prefix scan, the hash's rebuilding at a
    // size of its own, the vector's growth settings.
    void Special(Input& input, bool variant) {
        if constexpr (std::is_same<Cache, String::CCacheStringRBTree>::value) {
            PrefixScan(PrefixOf(input));
        } else if constexpr (IsHash()) {
            const unsigned int size =
                std::min(kLargestRehash, m_cache.GetItemsCount() + input.Byte());
            (void)variant;
            // Every rebuilding grows the table by a fifth at least: past a bound, no more.
            if (m_cache.Capacity() <= kLargestRehash)
                FUZZ_CHECK(m_cache.Rehash(size) == CL_SUCCESS);
        } else if constexpr (IsVector()) {
            const std::uint8_t setting = input.Byte();
            const unsigned int amount = setting & 31;
            int rc;
            switch (setting >> 5 & 3) {
                case 0:
                    rc = m_cache.SetStepDimOnNew(amount);
                    break;
                case 1:
                    rc = m_cache.SetStepDimOnDelete(amount);
                    break;
                case 2:
                    rc = m_cache.ReserveMin(amount);
                    break;
                default:
                    rc = m_cache.ReserveMax(-1);
                    break;
            }
            FUZZ_CHECK(rc == CL_SUCCESS || rc == CL_BAD_PARAM);
            g_lines.clear();
        } else {
            (void)input;
            (void)variant;
        }
    }

    // Every key that begins with the prefix or is a beginning of it, once, in order.
    void PrefixScan(const std::string& prefix) {
        if constexpr (std::is_same<Cache, String::CCacheStringRBTree>::value) {
            std::vector<std::string> expected;
            for (const auto& pair : m_model)
                if (Matches(pair.first, prefix)) expected.push_back(pair.first);
            std::vector<std::string> seen;
            void* iterator = nullptr;
            void* value = nullptr;
            int rc = m_cache.GetFirstByPrefix(prefix.c_str(), iterator, value, m_buffer);
            for (; rc == CL_SUCCESS; rc = m_cache.GetNextByPrefix(iterator, value, m_buffer))
                seen.emplace_back(m_buffer);
            FUZZ_CHECK(rc == CL_NOT_FOUND && iterator == nullptr && seen == expected);
        } else {
            (void)prefix;
        }
    }

    void Check() {
        FUZZ_CHECK(m_cache.GetItemsCount() == m_model.size());
        FUZZ_CHECK((m_cache.IsEmpty() != 0) == m_model.empty());
        FUZZ_CHECK(g_lines.empty());
    }

    // ---- Callbacks that come back ---------------------------------------------------------

    void BeginCallbacks() {
        g_sink = this;
        m_valuesDelivered.clear();
        m_keysReleased.clear();
        m_nullDeliveries = 0;
    }
    void EndCallbacks() {
        g_sink = nullptr;
        m_probe = false;
    }

    void OnValue(void* value) override {
        const long number = static_cast<long>(reinterpret_cast<std::intptr_t>(value));
        if (number == 0) {
            ++m_nullDeliveries;
            return;
        }
        const auto pair = m_pairOfValue.find(number);
        FUZZ_CHECK(pair != m_pairOfValue.end());
        FUZZ_CHECK(m_valuesDelivered.insert(number).second);
        if (m_probe) Probe(pair->second);
    }
    void OnKey(char* key) override {
        if constexpr (kStrings) {
            const auto it = m_model.find(key);
            FUZZ_CHECK(it != m_model.end() && it->first.c_str() == key);
            FUZZ_CHECK(m_keysReleased.insert(key).second);
            if (m_probe) Probe(it->first);
        } else {
            (void)key;
        }
    }

    // From inside a callback for `current`: look it and the smallest key up, walk the start of
    // an iteration and (the tree) of a prefix scan. Only `current` may show half taken apart
    // (found with a null value); any other pair that answers must still be there.
    void Probe(const Key& current) {
        FUZZ_CHECK(m_cache.GetItemsCount() <= m_model.size());
        for (const Key* key : {&current, &m_model.begin()->first}) {
            void* value = nullptr;
            const int rc = m_cache.Find(KeyArgument(*key), value);
            FUZZ_CHECK(rc == CL_SUCCESS || rc == CL_NOT_FOUND);
            if (rc == CL_SUCCESS) CheckAnswer(key, value, current);
        }
        void* iterator = nullptr;
        void* value = nullptr;
        int rc = m_cache.GetFirst(iterator, value, nullptr);
        for (int steps = 0; rc == CL_SUCCESS && steps < kReentryWalk; ++steps) {
            CheckAnswer(nullptr, value, current);
            rc = m_cache.GetNext(iterator, value, nullptr);
        }
        m_cache.ReleaseIterator(iterator);
        if constexpr (std::is_same<Cache, String::CCacheStringRBTree>::value) {
            iterator = nullptr;
            rc = m_cache.GetFirstByPrefix(m_prefix.c_str(), iterator, value, m_buffer);
            for (int steps = 0; rc == CL_SUCCESS && steps < kReentryWalk; ++steps) {
                FUZZ_CHECK(Matches(m_buffer, m_prefix));
                CheckAnswer(nullptr, value, current);
                rc = m_cache.GetNextByPrefix(iterator, value, m_buffer);
            }
            m_cache.ReleaseIteratorPrefix(iterator);
        }
        g_lines.clear();
    }
    void CheckAnswer(const Key* key, void* value, const Key& current) {
        const long number = static_cast<long>(reinterpret_cast<std::intptr_t>(value));
        const Key* pairKey = key;
        if (number != 0) {
            const auto pair = m_pairOfValue.find(number);
            FUZZ_CHECK(pair != m_pairOfValue.end());
            if (key != nullptr) FUZZ_CHECK(pair->second == *key);
            pairKey = &pair->second;
        } else if (key != nullptr) {
            // A pair stored with a null value, or the current one with its value cleared.
            FUZZ_CHECK(m_model.at(*key) == 0 || *key == current);
        }
        if (pairKey == nullptr || *pairKey == current) return;
        // A pair's callbacks run one right after the other: one that has seen any is gone.
        const auto it = m_model.find(*pairKey);
        FUZZ_CHECK(it != m_model.end());
        FUZZ_CHECK(it->second == 0 || m_valuesDelivered.count(it->second) == 0);
        if constexpr (kStrings) FUZZ_CHECK(m_keysReleased.count(it->first.c_str()) == 0);
    }

    // ---- Small helpers --------------------------------------------------------------------

    static constexpr bool IsHash() {
        return std::is_same<Cache, Int64::CCacheInt64Hash>::value ||
               std::is_same<Cache, String::CCacheStringHash>::value;
    }
    static constexpr bool IsVector() {
        return std::is_same<Cache, Int64::CCacheInt64Vect>::value ||
               std::is_same<Cache, String::CCacheStringVect>::value;
    }
    static constexpr bool IsOrdered() {
        return std::is_same<Cache, Int64::CCacheInt64Map>::value ||
               std::is_same<Cache, String::CCacheStringMap>::value ||
               std::is_same<Cache, String::CCacheStringRBTree>::value;
    }
    static auto KeyArgument(const Key& key) {
        if constexpr (kStrings)
            return key.c_str();
        else
            return key;
    }
    static bool Matches(const std::string& key, const std::string& prefix) {
        return key.compare(0, prefix.size(), prefix) == 0 ||
               prefix.compare(0, key.size(), key) == 0;
    }
    std::string PrefixOf(Input& input) {
        if constexpr (kStrings) return input.StringKey();
        return std::string();
    }
    // The key-release callback the cache's mode accepts.
    void (*Release() const)(char*&) { return m_cacheMode == 1 ? &CL_DeleteKeyString : nullptr; }

    void Forget(typename std::map<Key, long>::iterator it) {
        if (it->second != 0) m_pairOfValue.erase(it->second);
        m_model.erase(it);
    }

    // Where an iteration writes the key of the pair it visits.
    struct KeyOut {
        typename std::conditional<kStrings, char[kLongestKey + 1], __int64>::type storage{};
        auto Pointer() {
            if constexpr (kStrings)
                return static_cast<char*>(storage);
            else
                return &storage;
        }
        Key Get() const { return Key(storage); }
    };

    Cache m_cache = MakeCache();
    static Cache MakeCache() {
        // A small table, so that overflows and rebuilding happen early.
        if constexpr (IsHash())
            return Cache(19);
        else
            return Cache();
    }
    const int m_mode;
    int m_cacheMode = 1;  // 1 until an insertion into the empty cache sets it
    long m_counter = 0;
    std::map<Key, long> m_model;
    std::map<long, Key> m_pairOfValue;
    // What the callbacks of the current removal have seen.
    std::set<long> m_valuesDelivered;
    std::set<const char*> m_keysReleased;
    std::size_t m_nullDeliveries = 0;
    bool m_probe = false;
    std::string m_prefix;
    char m_buffer[kLongestKey + 1] = {};
};

template <class Cache>
void RunOn(Input& input, int mode) {
    Target<Cache>* target = new Target<Cache>(mode);
    target->Run(input);
    delete target;
}

}  // namespace

// A small quarantine keeps the memory of a long run bounded; use-after-free is still caught
// within the few megabytes freed last, which is all one input frees.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=500";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DebMsgSetSink(&CaptureLine);
    g_lines.clear();
    Input input(data, size);
    const std::uint8_t choice = input.Byte();
    const int mode = choice >> 3 & 1;
    switch (choice % 7) {
        case 0:
            RunOn<Int64::CCacheInt64Hash>(input, mode);
            break;
        case 1:
            RunOn<Int64::CCacheInt64Vect>(input, mode);
            break;
        case 2:
            RunOn<Int64::CCacheInt64Map>(input, mode);
            break;
        case 3:
            RunOn<String::CCacheStringHash>(input, mode);
            break;
        case 4:
            RunOn<String::CCacheStringVect>(input, mode);
            break;
        case 5:
            RunOn<String::CCacheStringRBTree>(input, mode);
            break;
        default:
            RunOn<String::CCacheStringMap>(input, mode);
            break;
    }
    FUZZ_CHECK(g_lines.empty());
    DebMsgSetSink(nullptr);
    return 0;
}
