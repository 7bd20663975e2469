/*
 * libFuzzer target: reads its input as a sequence of operations and applies each one to every
 * cache of the key family it names, next to a std::map model. Any disagreement in a result code,
 * a value, a count, an iteration or a prefix scan aborts; the sanitizers catch the rest. Keys
 * come from the input, so they hold bytes above 0x7F, '%' conversions, nothing at all, or
 * thousands of bytes; every diagnostic line that shows a key must show it literally.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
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

constexpr std::size_t kLongestKey = 10000;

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
    // A key of 0 to 14 bytes from the input, or, for length byte 15, a very long one.
    std::string StringKey() {
        const std::uint8_t length = Byte() & 15;
        if (length == 15) return std::string(kLongestKey - Byte(), static_cast<char>(Byte() | 1));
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

// Values are plain numbers; the tree refuses DeleteAll with no callback at all.
void IgnoreValue(void*) {}

// ---- Integer caches ----

struct Int64Run {
    Int64::CCacheInt64Hash hash{19};
    Int64::CCacheInt64Vect vect;
    Int64::CCacheInt64Map map;
    std::vector<Int64::CInt64Cache*> caches{&hash, &vect, &map};
    std::map<__int64, long> model;

    void Insert(__int64 key, long value) {
        const bool isNew = model.emplace(key, value).second;
        for (Int64::CInt64Cache* cache : caches) {
            int rc = cache->Insert(key, value);
            if (rc == CL_OVERFLOW && cache == &hash) {
                FUZZ_CHECK(isNew && hash.GetItemsCount() > 0);
                g_lines.clear();
                FUZZ_CHECK(hash.Rehash(hash.Capacity() * 2) == CL_SUCCESS);
                rc = cache->Insert(key, value);
            }
            FUZZ_CHECK(rc == (isNew ? CL_SUCCESS : CL_ALREADY_EXISTS));
        }
    }
    void Find(__int64 key) {
        const auto it = model.find(key);
        for (Int64::CInt64Cache* cache : caches) {
            long value = -7;
            FUZZ_CHECK(cache->Find(key, value) == (it == model.end() ? CL_NOT_FOUND : CL_SUCCESS));
            FUZZ_CHECK(value == (it == model.end() ? -7 : it->second));
        }
    }
    void Delete(__int64 key) {
        const auto it = model.find(key);
        for (Int64::CInt64Cache* cache : caches) {
            long value = -7;
            FUZZ_CHECK(cache->Delete(key, value) ==
                       (it == model.end() ? CL_NOT_FOUND : CL_SUCCESS));
            FUZZ_CHECK(value == (it == model.end() ? -7 : it->second));
        }
        if (it != model.end()) model.erase(it);
    }
    void Iterate() {
        for (Int64::CInt64Cache* cache : caches) {
            std::map<__int64, long> seen;
            void* iterator = nullptr;
            long value = 0;
            __int64 key = 0;
            int rc = cache->GetFirst(iterator, value, &key);
            for (; rc == CL_SUCCESS; rc = cache->GetNext(iterator, value, &key))
                FUZZ_CHECK(seen.emplace(key, value).second);
            FUZZ_CHECK(rc == CL_NOT_FOUND && iterator == nullptr && seen == model);
        }
    }
    void DeleteAll() {
        for (Int64::CInt64Cache* cache : caches)
            FUZZ_CHECK(cache->DeleteAll(nullptr) == CL_SUCCESS);
        model.clear();
    }
    void Check() {
        for (Int64::CInt64Cache* cache : caches) FUZZ_CHECK(cache->GetItemsCount() == model.size());
    }
};

// ---- String caches ----

struct StringRun {
    explicit StringRun(int mode) : mode(mode) {}
    int mode;
    String::CCacheStringHash hash{19};
    String::CCacheStringVect vect;
    String::CCacheStringRBTree tree;
    String::CCacheStringMap map;
    std::vector<String::CStringCache*> caches{&hash, &vect, &tree, &map};
    // Mode-0 caches keep pointers to the model's own keys, which live as long as their pairs.
    std::map<std::string, long> model;
    std::vector<char> buffer = std::vector<char>(kLongestKey + 1);

    // The mode the caches are in: 1 until an insertion into them while empty sets it.
    int cacheMode = 1;
    void (*Release() const)(char*&) { return cacheMode == 1 ? &CL_DeleteKeyString : nullptr; }

    void Insert(const std::string& key, long value) {
        if (model.empty()) cacheMode = mode;
        const auto [it, isNew] = model.emplace(key, value);
        char* text = const_cast<char*>(it->first.c_str());
        for (String::CStringCache* cache : caches) {
            int rc = cache->Insert(text, value, mode);
            if (rc == CL_OVERFLOW && cache == &hash) {
                FUZZ_CHECK(isNew);
                CheckLinesShowKey(key);
                FUZZ_CHECK(hash.Rehash(hash.Capacity() * 2) == CL_SUCCESS);
                rc = cache->Insert(text, value, mode);
            }
            FUZZ_CHECK(rc == (isNew ? CL_SUCCESS : CL_ALREADY_EXISTS));
        }
    }
    void Find(const std::string& key) {
        const auto it = model.find(key);
        for (String::CStringCache* cache : caches) {
            long value = -7;
            FUZZ_CHECK(cache->Find(key.c_str(), value) ==
                       (it == model.end() ? CL_NOT_FOUND : CL_SUCCESS));
            FUZZ_CHECK(value == (it == model.end() ? -7 : it->second));
        }
    }
    void Delete(const std::string& key) {
        const auto it = model.find(key);
        for (String::CStringCache* cache : caches) {
            long value = -7;
            FUZZ_CHECK(cache->Delete(const_cast<char*>(key.c_str()), value, Release()) ==
                       (it == model.end() ? CL_NOT_FOUND : CL_SUCCESS));
            FUZZ_CHECK(value == (it == model.end() ? -7 : it->second));
        }
        if (it != model.end()) model.erase(it);
    }
    void Iterate() {
        for (String::CStringCache* cache : caches) {
            std::vector<std::pair<std::string, long>> seen;
            void* iterator = nullptr;
            long value = 0;
            int rc = cache->GetFirst(iterator, value, buffer.data());
            for (; rc == CL_SUCCESS; rc = cache->GetNext(iterator, value, buffer.data()))
                seen.emplace_back(buffer.data(), value);
            FUZZ_CHECK(rc == CL_NOT_FOUND && iterator == nullptr);
            const bool ordered = cache == &tree || cache == &map;
            if (!ordered) std::sort(seen.begin(), seen.end());
            const std::vector<std::pair<std::string, long>> expected(model.begin(), model.end());
            FUZZ_CHECK(seen == expected);
        }
    }
    // Every key that begins with the prefix or is a beginning of it, once, in order.
    void PrefixScan(const std::string& prefix) {
        std::vector<std::string> expected;
        for (const auto& pair : model)
            if (pair.first.compare(0, prefix.size(), prefix) == 0 ||
                prefix.compare(0, pair.first.size(), pair.first) == 0)
                expected.push_back(pair.first);
        std::vector<std::string> seen;
        void* iterator = nullptr;
        void* value = nullptr;
        int rc = tree.GetFirstByPrefix(prefix.c_str(), iterator, value, buffer.data());
        for (; rc == CL_SUCCESS; rc = tree.GetNextByPrefix(iterator, value, buffer.data()))
            seen.emplace_back(buffer.data());
        FUZZ_CHECK(rc == CL_NOT_FOUND && iterator == nullptr && seen == expected);
    }
    void Dump() {
        for (String::CStringCache* cache : caches) {
            std::ostringstream out;
            cache->Dump(out);
            for (const auto& pair : model)
                FUZZ_CHECK(out.str().find(pair.first) != std::string::npos);
        }
    }
    void DeleteAll() {
        for (String::CStringCache* cache : caches)
            FUZZ_CHECK(cache->DeleteAll(&IgnoreValue, Release()) == CL_SUCCESS);
        model.clear();
    }
    void Check() {
        for (String::CStringCache* cache : caches)
            FUZZ_CHECK(cache->GetItemsCount() == model.size());
        FUZZ_CHECK(g_lines.empty());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DebMsgSetSink(&CaptureLine);
    g_lines.clear();
    Input input(data, size);
    const int mode = input.Byte() & 1;
    Int64Run integers;
    StringRun strings(mode);
    while (!input.Done()) {
        const std::uint8_t op = input.Byte();
        const long value = static_cast<long>(static_cast<std::int8_t>(input.Byte()));
        switch (op % 13) {
            case 0:
            case 1:
                integers.Insert(input.Int64Key(), value);
                break;
            case 2:
                integers.Find(input.Int64Key());
                break;
            case 3:
                integers.Delete(input.Int64Key());
                break;
            case 4:
                integers.Iterate();
                break;
            case 5:
            case 6:
                strings.Insert(input.StringKey(), value);
                break;
            case 7:
                strings.Find(input.StringKey());
                break;
            case 8:
                strings.Delete(input.StringKey());
                break;
            case 9:
                strings.Iterate();
                break;
            case 10:
                strings.PrefixScan(input.StringKey());
                break;
            case 11:
                strings.Dump();
                break;
            default:
                if (value & 1)
                    integers.DeleteAll();
                else
                    strings.DeleteAll();
                break;
        }
        integers.Check();
        strings.Check();
    }
    integers.DeleteAll();
    strings.DeleteAll();
    DebMsgSetSink(nullptr);
    return 0;
}
