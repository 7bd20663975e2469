// SPDX-License-Identifier: MIT
/*
 * Typed, owning containers in the manner of the standard library, over the cache library's
 * strategies: cachelib::string_map<T> and cachelib::int64_map<T> (associative containers) and
 * cachelib::bounded_map<Key, T> (a cache of at most a fixed number of pairs that evicts). The
 * header holds no state of its own and needs nothing but the library's public headers.
 *
 * Design note: what the layer decides for its user.
 *
 * - Keys. A string key is any byte string without a NUL, passed as anything a std::string_view
 *   is made from (cachelib::string_key) and given back as a std::string_view; a key holding a
 *   NUL is refused with std::invalid_argument. A std::string or a C string is read where it
 *   lies; another view is first copied to add the NUL the caches need. An integer key is any
 *   std::int64_t. The maps have the underlying cache copy each key and release the copy
 *   (duplicating mode); a bounded_map keeps the key in its own node and lends it to the cache.
 *
 * - Values. Every T lives in a node of its own that the layer allocates with new, and that the
 *   pair holds as its value pointer: a T costs sizeof(T) rounded up to the allocator's granule
 *   (16 bytes for a T of up to 24 bytes with glibc on x86-64) beside what the strategy spends on
 *   the pair (hash: a 24-byte record and 9 bytes per slot, about 1.4 to 2.8 slots a pair;
 *   vector: 16 bytes per record of capacity; tree: a 48-byte node; strings add their key copy).
 *   A T is never kept in the pointer itself, even a small trivially copyable one: the caches'
 *   Find copies the pointer out, and no public operation gives the address where a pair keeps
 *   it, so a T& into the pointer could not be written through. In exchange a T* or T& stays
 *   valid until its own pair leaves (erase, clear, eviction, destruction), whatever else
 *   happens to the container.
 *
 * - Growth of the hash strategy: before a new pair would take the pairs above 7/10 of the
 *   table size, the layer calls Rehash with twice the pairs, which the cache's sizing turns
 *   into a table of 2.4 to 2.8 slots a pair (load 0.36 to 0.42). Why 0.7: a lookup that misses
 *   probes about 1 / (1 - load) slots under double hashing, 3.3 at 0.7 against 10 at 0.9, while
 *   each slot costs only 9 bytes; and why twice: growth stays amortised (a pair is moved less
 *   than once on average). So the cache never reaches the overflow that would send a line. An erase
 *   leaves a free record that a later insertion reuses; the layer does not rehash for those
 *   (a Rehash never shrinks the table, so rehashing for them would grow it without end), and a
 *   miss over them stops after the longest placement the table has seen. The table stops
 *   growing at the largest size the cache knows (100000007 slots); inserting into a full one
 *   throws std::length_error.
 *
 * - Growth of the vector strategy: an insertion into a full array first sets the growth step to
 *   the capacity, so the array doubles (n insertions copy about 2n records, where the cache's
 *   default step of 10 copies n^2 / 20); erasing never shrinks it, clear() releases it. A vector
 *   lookup is a linear scan: the strategy suits a few dozen pairs.
 *
 * - Default eviction policy of bounded_map: SIEVE. On the seeded traces of the policy
 *   measurements SIEVE and S3-FIFO hit within 0.3 points of each other and 9 to 12 points more
 *   often than LRU at small sizes; of the two, SIEVE's hit only sets a bit, where LRU moves the
 *   record to the front, and its record is no larger than LRU's. The storage behind a
 *   bounded_map is sized for the bound: a hash table with room for twice the bound (a miss with
 *   its insertion and eviction measured 0.8 to 1.4 times the classic list-and-map LRU's, against
 *   about 2 times with room for one pair more than the bound, for about 33 bytes more a pair), a
 *   vector of the bound plus one record, or a tree.
 *
 * - Errors, as a std container's: an allocation failure throws std::bad_alloc, a key holding a
 *   NUL std::invalid_argument, a strategy the container does not have (tree for integers,
 *   prefix on another strategy) std::invalid_argument or std::logic_error, a code the layer does
 *   not expect from underneath cachelib::error with the code and its text. Guarantees:
 *   insert, operator[] and insert_or_assign of a new key, get_or_load, reserve and clone are
 *   strong (a throw leaves the pairs as they were; a hash table may have grown); assigning an
 *   existing key's value is as strong as T's assignment; find, peek, contains, size, begin and
 *   the iterators throw only for a key holding a NUL (or for a code not expected); erase and
 *   clear give the basic guarantee (clear and the destructor never throw); an eviction
 *   listener that throws leaves the new pair in and the evicted one gone, and the exception
 *   goes on to the caller. No operation sends a diagnostic line on a normal path.
 *
 * - Invalidation: any insertion or erase invalidates iterators (a hash table may be rebuilt, a
 *   vector reallocated, a tree node reused); pointers and references to values stay valid as
 *   said above. Iteration order: slot order (hash), insertion order while nothing is erased
 *   (vector), key order by bytes (tree). A container belongs to one thread at a time.
 */
#ifndef CACHELIB_HPP
#define CACHELIB_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "CL_Evicting.h"
#include "CL_Int64.h"
#include "CL_String.h"

namespace cachelib {

// How a container keeps its pairs: an open-addressing hash table, an unsorted array, or (string
// keys only) a red-black tree in key order.
enum class strategy { hash, vector, tree };

// A code from underneath that the layer does not expect, with its text.
class error : public std::runtime_error {
public:
    explicit error(int code) : std::runtime_error(describe(code)), m_code(code) {}
    // The library's result code (CL_ERROR, CL_ACCESS_VIOLATION, ...).
    int code() const noexcept { return m_code; }

private:
    static std::string describe(int code) {
        char* text = CL_GetErrorInfo(code);
        std::string what = "cachelib: code " + std::to_string(code);
        if (text != nullptr) what += std::string(" - ") + text;
        CL_FreeErrorInfo(&text);
        return what;
    }

    int m_code;
};

// A string key as the containers take it: anything a std::string_view is made from. A
// std::string or a C string is read where it lies; any other view is copied first (on the stack
// when it is short), since the caches read a key up to its NUL.
class string_key {
public:
    string_key(std::string_view key) noexcept : m_view(key), m_terminated(false) {}
    string_key(const std::string& key) noexcept : m_view(key), m_terminated(true) {}
    string_key(const char* key) noexcept : m_view(key), m_terminated(true) {}
    // The key's bytes.
    std::string_view view() const noexcept { return m_view; }
    // Whether a NUL follows the bytes.
    bool terminated() const noexcept { return m_terminated; }

private:
    std::string_view m_view;
    bool m_terminated;
};

namespace detail {

// Throws what a std container throws for the code.
[[noreturn]] inline void fail(int code) {
    if (code == CL_MEMORY_ERROR) throw std::bad_alloc();
    throw error(code);
}

// A string key as the caches read it, NUL-terminated: the caller's bytes when a NUL follows
// them, else a copy (on the stack when it is short). A copy costs more than its bytes: a lookup
// then waits on the stores of its own key, which measured up to twice the time of a Find over
// a table larger than the processor's caches.
class c_string_key {
public:
    explicit c_string_key(const string_key& given) {
        const std::string_view key = given.view();
        if (holds_nul(key.data(), key.size()))
            throw std::invalid_argument("cachelib: a key holds a NUL byte");
        if (given.terminated()) {
            m_text = const_cast<char*>(key.data());
            return;
        }
        if (key.size() >= sizeof(m_local)) {
            m_heap.reset(new char[key.size() + 1]);
            m_text = m_heap.get();
        }
        if (!key.empty()) std::memcpy(m_text, key.data(), key.size());
        m_text[key.size()] = '\0';
    }
    c_string_key(const c_string_key&) = delete;
    c_string_key& operator=(const c_string_key&) = delete;
    // The key, NUL-terminated; the caches only read it.
    char* get() noexcept { return m_text; }

private:
    // Whether a NUL is among the n bytes. Keys of up to 16 bytes are read as two words (or two
    // half-words, or three bytes) that overlap, so that no branch depends on the length within
    // its class: keys of random lengths would mispredict a loop over their bytes, at a cost near
    // that of a lookup in a small array.
    static bool holds_nul(const char* bytes, std::size_t n) noexcept {
        typedef std::uint64_t Word;
        if (n >= 8) {
            std::size_t k = 0;
            for (; n - k > 16; k += 8)
                if (zero_bytes(word_at<Word>(bytes + k)) != 0) return true;
            return (zero_bytes(word_at<Word>(bytes + k)) |
                    zero_bytes(word_at<Word>(bytes + n - 8))) != 0;
        }
        typedef std::uint32_t Half;
        if (n >= 4)
            return (zero_bytes(word_at<Half>(bytes)) | zero_bytes(word_at<Half>(bytes + n - 4))) !=
                   0;
        return n != 0 && (bytes[0] == '\0' || bytes[n / 2] == '\0' || bytes[n - 1] == '\0');
    }
    template <class Word>
    static Word word_at(const char* bytes) noexcept {
        Word w;
        std::memcpy(&w, bytes, sizeof(w));
        return w;
    }
    // Not 0 exactly when a byte of the word is 0: (w - 0x01..01) & ~w & 0x80..80.
    template <class Word>
    static Word zero_bytes(Word w) noexcept {
        const Word ones = static_cast<Word>(~Word(0)) / 0xFF;
        return (w - ones) & ~w & static_cast<Word>(ones << 7);
    }

    char m_local[120];
    std::unique_ptr<char[]> m_heap;
    char* m_text = m_local;
};

// An integer key as the caches take it.
class c_int64_key {
public:
    explicit c_int64_key(std::int64_t key) noexcept : m_key(key) {}
    __int64 get() const noexcept { return m_key; }

private:
    __int64 m_key;
};

// What differs between the two key families, said once. A family provides: key_type (a key as
// the containers give it back), key_arg (a key as the caller passes it), view_of (the one as the
// other), c_key (a key as the caches take it), the interface and the strategies'
// classes and records, has_tree, key_of (a stored key as key_type), and the calls whose
// signatures differ: insert_copied / erase_copied / clear_copied (the cache owns its key copies)
// and insert_lent / erase_lent / clear_lent (the key belongs to the caller).
struct string_family {
    typedef std::string_view key_type;
    typedef string_key key_arg;
    typedef c_string_key c_key;
    typedef CacheLibrary::String::CStringCache cache;
    typedef CacheLibrary::String::CCacheStringHash hash_cache;
    typedef CacheLibrary::String::CCacheStringVect vector_cache;
    typedef CacheLibrary::String::CCacheStringRBTree tree_cache;
    typedef CacheLibrary::String::HashItem_ hash_item;
    typedef CacheLibrary::String::VectItem_ vector_item;
    typedef CacheLibrary::String::RBTItem_ tree_item;
    typedef CacheLibrary::String::CEvictingStringCache evicting_cache;
    typedef CacheLibrary::String::EvictingItem_ evicting_item;
    static constexpr bool has_tree = true;

    static key_type key_of(const char* stored) noexcept { return key_type(stored); }
    static key_type view_of(const key_arg& key) noexcept { return key.view(); }
    static char* lent_key(std::string& key) noexcept { return &key[0]; }

    static int insert_copied(cache& c, c_key& key, void* value) {
        return c.Insert(key.get(), value, 1);
    }
    static int erase_copied(cache& c, c_key& key, void*& value) {
        return c.Delete(key.get(), value, CL_DeleteKeyString);
    }
    static int clear_copied(cache& c, void (*release)(void*)) {
        return c.DeleteAll(release, CL_DeleteKeyString);
    }
    static int insert_lent(cache& c, char* key, void* value) { return c.Insert(key, value, 0); }
    static int erase_lent(cache& c, c_key& key, void*& value) {
        return c.Delete(key.get(), value, nullptr);
    }
    static int clear_lent(cache& c, void (*release)(void*)) {
        return c.DeleteAll(release, nullptr);
    }
    static evicting_cache* make_evicting(cache& storage, unsigned int bound, void (*evicted)(void*),
                                         CacheLibrary::EvictionPolicy policy) {
        return new evicting_cache(storage, bound, evicted, nullptr, policy);
    }
};

struct int64_family {
    typedef std::int64_t key_type;
    typedef std::int64_t key_arg;
    typedef c_int64_key c_key;
    typedef CacheLibrary::Int64::CInt64Cache cache;
    typedef CacheLibrary::Int64::CCacheInt64Hash hash_cache;
    typedef CacheLibrary::Int64::CCacheInt64Vect vector_cache;
    typedef void tree_cache;
    typedef CacheLibrary::Int64::HashItem_ hash_item;
    typedef CacheLibrary::Int64::VectItem_ vector_item;
    typedef void tree_item;
    typedef CacheLibrary::Int64::CEvictingInt64Cache evicting_cache;
    typedef CacheLibrary::Int64::EvictingItem_ evicting_item;
    static constexpr bool has_tree = false;

    static key_type key_of(__int64 stored) noexcept { return stored; }
    static key_type view_of(key_arg key) noexcept { return key; }
    static __int64 lent_key(std::int64_t key) noexcept { return key; }

    static int insert_copied(cache& c, c_key& key, void* value) {
        return c.Insert(key.get(), value);
    }
    static int erase_copied(cache& c, c_key& key, void*& value) {
        return c.Delete(key.get(), value);
    }
    static int clear_copied(cache& c, void (*release)(void*)) { return c.DeleteAll(release); }
    static int insert_lent(cache& c, __int64 key, void* value) { return c.Insert(key, value); }
    static int erase_lent(cache& c, c_key& key, void*& value) {
        return erase_copied(c, key, value);
    }
    static int clear_lent(cache& c, void (*release)(void*)) { return c.DeleteAll(release); }
    static evicting_cache* make_evicting(cache& storage, unsigned int bound, void (*evicted)(void*),
                                         CacheLibrary::EvictionPolicy policy) {
        return new evicting_cache(storage, bound, evicted, policy);
    }
};

// The strategies a family has, and a new empty cache of one; std::invalid_argument for a
// strategy the family lacks, std::bad_alloc when the tree's sentinel cannot be allocated.
template <class Family>
typename Family::cache* make_cache(strategy kind, unsigned int hashSize, unsigned int vectorSize) {
    switch (kind) {
        case strategy::hash:
            return new typename Family::hash_cache(hashSize);
        case strategy::vector: {
            std::unique_ptr<typename Family::vector_cache> array(
                new typename Family::vector_cache(vectorSize));
            // Erasing never shrinks the array (clear() releases it).
            array->SetStepDimOnDelete(2147483646u);
            return array.release();
        }
        case strategy::tree:
            if constexpr (Family::has_tree) {
                std::unique_ptr<typename Family::tree_cache> tree(new typename Family::tree_cache);
                if (tree->GetNilNode() == nullptr) throw std::bad_alloc();
                return tree.release();
            }
            break;
    }
    throw std::invalid_argument("cachelib: integer keys have no tree strategy");
}

// The hash table's growth: the load above which it grows (7/10) and the request that gives it
// room for twice the pairs; no growth beyond the largest table the cache knows.
template <class Hash>
void make_room_in_hash(Hash& table, unsigned long long pairs) {
    if (pairs * 10 <= table.Capacity() * 7ULL) return;
    const unsigned long long kLargestRequest = 83000000;  // the efficient size of the last prime
    const unsigned long long wanted = 2 * pairs < kLargestRequest ? 2 * pairs : kLargestRequest;
    const unsigned int size = Hash::GetNearPrime(Hash::GetEfficientSize(unsigned(wanted)));
    if (size > table.Capacity()) {
        const int code = table.Rehash(static_cast<unsigned int>(wanted));
        // With the basic functions a Rehash fails only for want of memory: a new array that could
        // not grow shows as a probe beyond it.
        if (code == CL_ACCESS_VIOLATION) throw std::bad_alloc();
        if (code != CL_SUCCESS) fail(code);
    } else if (pairs > table.Capacity()) {
        throw std::length_error("cachelib: the hash table is at its largest size");
    }
}

// Throws for a refused insertion. A hash table's slot array that could not grow shows as a
// probe beyond it (the basic probe never leaves the table), so that too is want of memory.
[[noreturn]] inline void fail_insertion(int code, strategy kind) {
    if (code == CL_ACCESS_VIOLATION && kind == strategy::hash) throw std::bad_alloc();
    fail(code);
}

// The array's growth: an insertion into a full array doubles it.
template <class Vector>
void make_room_in_vector(Vector& array) {
    if (array.GetItemsCount() < array.Capacity()) return;
    const unsigned int step = array.Capacity() > 10 ? array.Capacity() : 10;
    if (array.SetStepDimOnNew(step < 2147483646u ? step : 2147483646u) != CL_SUCCESS)
        throw std::length_error("cachelib: the array is at its largest size");
}

// Releases a value node; the caches call it as their value callback.
template <class Node>
void destroy_node(void* node) noexcept {
    delete static_cast<Node*>(node);
}

// What an erase's code means: false when the key was absent, else the removed node destroyed.
template <class Node>
bool erased(int code, void* value) {
    if (code == CL_NOT_FOUND) return false;
    // A vector that could not shrink has removed the pair all the same.
    if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL) fail(code);
    destroy_node<Node>(value);
    return true;
}

// A hash, vector or tree cache walked in its own order without handles to release: hash and
// vector records are read from the arrays the caches publish, tree nodes reached through the
// tree's own GetNext (its handle is the node itself).
template <class Family>
class cursor {
public:
    typedef typename Family::cache cache;

    cursor() noexcept = default;
    cursor(cache* owner, strategy kind, void* record, std::size_t slot) noexcept
        : m_cache(owner), m_kind(kind), m_record(record), m_slot(slot) {}

    // The first pair of the cache (null: the end).
    static cursor first(cache* owner, strategy kind) {
        cursor at(owner, kind, nullptr, static_cast<std::size_t>(-1));
        if (owner == nullptr) return at;
        if (kind != strategy::tree) {
            at.next();
        } else if constexpr (Family::has_tree) {
            void* handle = nullptr;
            void* value = nullptr;
            const int code = owner->GetFirst(handle, value, nullptr);
            if (code == CL_SUCCESS) at.m_record = handle;
            if (code != CL_SUCCESS && code != CL_NOT_FOUND) fail(code);
        }
        return at;
    }

    // Moves to the next pair, or to the end.
    void next() {
        switch (m_kind) {
            case strategy::hash: {
                auto& table = static_cast<typename Family::hash_cache&>(*m_cache);
                typename Family::hash_item** slots = table.GetHashTable();
                const std::size_t size = table.GetCurrentSize();
                for (++m_slot; m_slot < size; ++m_slot) {
                    if (slots[m_slot] != nullptr && slots[m_slot]->used == 1) {
                        m_record = slots[m_slot];
                        return;
                    }
                }
                break;
            }
            case strategy::vector: {
                auto& array = static_cast<typename Family::vector_cache&>(*m_cache);
                if (++m_slot < array.GetItemsCount()) {
                    m_record = array.GetBuffer() + m_slot;
                    return;
                }
                break;
            }
            case strategy::tree:
                if constexpr (Family::has_tree) {
                    void* value = nullptr;
                    const int code = m_cache->GetNext(m_record, value, nullptr);
                    if (code == CL_SUCCESS) return;
                    if (code != CL_NOT_FOUND) fail(code);
                }
                break;
        }
        m_record = nullptr;
    }

    // The pair's key and value pointer.
    typename Family::key_type key() const noexcept {
        switch (m_kind) {
            case strategy::hash:
                return Family::key_of(static_cast<typename Family::hash_item*>(m_record)->key);
            case strategy::vector:
                return Family::key_of(static_cast<typename Family::vector_item*>(m_record)->key);
            case strategy::tree:
                break;
        }
        if constexpr (Family::has_tree) {
            return Family::key_of(static_cast<typename Family::tree_item*>(m_record)->key);
        } else {
            return typename Family::key_type();
        }
    }
    void* value() const noexcept {
        switch (m_kind) {
            case strategy::hash:
                return static_cast<typename Family::hash_item*>(m_record)->value;
            case strategy::vector:
                return static_cast<typename Family::vector_item*>(m_record)->value;
            case strategy::tree:
                break;
        }
        if constexpr (Family::has_tree) {
            return static_cast<typename Family::tree_item*>(m_record)->value;
        } else {
            return nullptr;
        }
    }

    bool operator==(const cursor& other) const noexcept { return m_record == other.m_record; }

private:
    cache* m_cache = nullptr;
    strategy m_kind = strategy::hash;
    void* m_record = nullptr;  // the current record or node; null at the end
    std::size_t m_slot = 0;    // its slot (hash) or index (vector)
};

// The smallest tree node whose key is not below the key, or null: one descent over the tree's
// published nodes (the tree offers no such search of its own).
template <class Tree, class Node>
Node* lower_bound_node(Tree& tree, const char* key) noexcept {
    Node* const nil = tree.GetNilNode();
    Node* found = nullptr;
    for (Node* node = tree.GetRootNode(); node != nullptr && node != nil;) {
        if (std::strcmp(node->key, key) >= 0) {
            found = node;
            node = node->left;
        } else {
            node = node->right;
        }
    }
    return found;
}

// An iterator over (key, value) pairs; *it is a std::pair<key_type, T&> made on the spot, so
// `for (auto [key, value] : m)` binds value to the stored T.
template <class Family, class T, bool Const>
class pair_iterator {
public:
    typedef std::input_iterator_tag iterator_category;
    typedef std::pair<typename Family::key_type, std::conditional_t<Const, const T&, T&>>
        value_type;
    typedef value_type reference;
    typedef void pointer;
    typedef std::ptrdiff_t difference_type;

    pair_iterator() noexcept = default;
    explicit pair_iterator(const cursor<Family>& at) noexcept : m_at(at) {}
    // A const iterator from an iterator.
    template <bool C = Const, class = std::enable_if_t<C>>
    pair_iterator(const pair_iterator<Family, T, false>& other) noexcept : m_at(other.m_at) {}

    reference operator*() const { return reference(m_at.key(), *static_cast<T*>(m_at.value())); }
    pair_iterator& operator++() {
        m_at.next();
        return *this;
    }
    pair_iterator operator++(int) {
        pair_iterator before = *this;
        m_at.next();
        return before;
    }
    friend bool operator==(const pair_iterator& a, const pair_iterator& b) noexcept {
        return a.m_at == b.m_at;
    }
    friend bool operator!=(const pair_iterator& a, const pair_iterator& b) noexcept {
        return !(a.m_at == b.m_at);
    }

private:
    template <class, class, bool>
    friend class pair_iterator;
    cursor<Family> m_at;
};

// A [begin, end) pair of iterators for range-for.
template <class Iterator>
class iterator_range {
public:
    iterator_range(Iterator first, Iterator last) : m_first(first), m_last(last) {}
    Iterator begin() const { return m_first; }
    Iterator end() const { return m_last; }

private:
    Iterator m_first;
    Iterator m_last;
};

// The owning associative container of a key family; string_map and int64_map below.
template <class Family, class T>
class basic_map {
public:
    typedef typename Family::key_type key_type;
    typedef typename Family::key_arg key_arg;
    typedef T mapped_type;
    typedef std::size_t size_type;
    typedef pair_iterator<Family, T, false> iterator;
    typedef pair_iterator<Family, T, true> const_iterator;

    // An empty map over the strategy (hash by default); std::invalid_argument for tree with
    // integer keys. Nothing is allocated before the first insertion.
    explicit basic_map(strategy kind = strategy::hash) : m_kind(kind) {
        if (kind == strategy::tree && !Family::has_tree)
            throw std::invalid_argument("cachelib: integer keys have no tree strategy");
    }
    basic_map(basic_map&& other) noexcept
        : m_cache(std::exchange(other.m_cache, nullptr)), m_kind(other.m_kind) {}
    basic_map& operator=(basic_map&& other) noexcept {
        if (this != &other) {
            release();
            m_cache = std::exchange(other.m_cache, nullptr);
            m_kind = other.m_kind;
        }
        return *this;
    }
    basic_map(const basic_map&) = delete;
    basic_map& operator=(const basic_map&) = delete;
    // Destroys every value and releases every key copy.
    ~basic_map() { release(); }

    // Adds the pair; false (value dropped, map unchanged) when the key is present. Strong.
    bool insert(key_arg key, T value) {
        typename Family::c_key k(key);
        if (lookup(k) != nullptr) return false;
        add(k, std::move(value));
        return true;
    }
    // Sets the key's value, adding the pair when it is absent; the stored value.
    T& insert_or_assign(key_arg key, T value) {
        typename Family::c_key k(key);
        if (T* found = lookup(k)) return *found = std::move(value);
        return *add(k, std::move(value));
    }
    // The key's value, a value-initialised T added first when the key is absent.
    T& operator[](key_arg key) {
        typename Family::c_key k(key);
        if (T* found = lookup(k)) return *found;
        return *add(k);
    }
    // The key's value, or null when it is absent.
    T* find(key_arg key) {
        typename Family::c_key k(key);
        return lookup(k);
    }
    const T* find(key_arg key) const {
        typename Family::c_key k(key);
        return lookup(k);
    }
    // Whether the key is present.
    bool contains(key_arg key) const { return find(key) != nullptr; }
    // Removes the pair and destroys its value; false when the key is absent.
    bool erase(key_arg key) {
        typename Family::c_key k(key);
        if (m_cache == nullptr) return false;
        void* value = nullptr;
        const int code = Family::erase_copied(*m_cache, k, value);
        return erased<T>(code, value);
    }
    // The number of pairs.
    size_type size() const noexcept { return m_cache != nullptr ? m_cache->GetItemsCount() : 0; }
    bool empty() const noexcept { return size() == 0; }
    // Destroys every pair and releases the cache's memory.
    void clear() noexcept { release(); }
    // Makes room for n pairs without growing again (hash; the other strategies ignore it).
    void reserve(size_type n) {
        if (m_kind != strategy::hash) return;
        if (n > 0xFFFFFFFEu) throw std::length_error("cachelib: more pairs than a table holds");
        make_room_in_hash(hash(), n);
    }
    // A deep copy of the pairs over the same strategy (T must be copyable). Strong.
    basic_map clone() const {
        static_assert(std::is_copy_constructible<T>::value, "clone() copies every value");
        basic_map copy(m_kind);
        copy.reserve(size());
        for (auto pair : *this) {
            typename Family::c_key k(pair.first);
            copy.add(k, pair.second);
        }
        return copy;
    }

    // The pairs in the strategy's order (see the note at the top).
    iterator begin() { return iterator(cursor<Family>::first(m_cache, m_kind)); }
    iterator end() noexcept { return iterator(); }
    const_iterator begin() const { return const_iterator(cursor<Family>::first(m_cache, m_kind)); }
    const_iterator end() const noexcept { return const_iterator(); }

    // The pairs whose keys begin with the prefix, in key order; tree strategy only
    // (std::logic_error otherwise).
    iterator_range<iterator> prefix(key_arg start) {
        return iterator_range<iterator>(iterator(bound(start, false)),
                                        iterator(bound(start, true)));
    }
    iterator_range<const_iterator> prefix(key_arg start) const {
        basic_map& self = const_cast<basic_map&>(*this);
        return iterator_range<const_iterator>(const_iterator(self.bound(start, false)),
                                              const_iterator(self.bound(start, true)));
    }

private:
    T* lookup(typename Family::c_key& key) const {
        if (m_cache == nullptr) return nullptr;
        void* value = nullptr;
        // The hash table, the strategy of choice, is called without going through its vtable.
        typedef typename Family::hash_cache hash_cache;
        const int code = m_kind == strategy::hash
                             ? static_cast<hash_cache*>(m_cache)->hash_cache::Find(key.get(), value)
                             : m_cache->Find(key.get(), value);
        if (code == CL_SUCCESS) return static_cast<T*>(value);
        if (code != CL_NOT_FOUND) fail(code);
        return nullptr;
    }

    // Adds a pair for a key known to be absent, its value made from the arguments.
    template <class... Args>
    T* add(typename Family::c_key& key, Args&&... args) {
        if (m_cache == nullptr) m_cache = make_cache<Family>(m_kind, 0, 0);
        if (m_kind == strategy::hash) {
            make_room_in_hash(hash(), m_cache->GetItemsCount() + 1ULL);
        } else if (m_kind == strategy::vector) {
            make_room_in_vector(static_cast<typename Family::vector_cache&>(*m_cache));
        }
        std::unique_ptr<T> node(new T(std::forward<Args>(args)...));
        const int code = Family::insert_copied(*m_cache, key, node.get());
        if (code != CL_SUCCESS) fail_insertion(code, m_kind);
        return node.release();
    }

    typename Family::hash_cache& hash() {
        if (m_cache == nullptr) m_cache = make_cache<Family>(m_kind, 0, 0);
        return static_cast<typename Family::hash_cache&>(*m_cache);
    }

    // The first pair of the prefix range, or (past) the first pair after it.
    cursor<Family> bound(key_arg given, bool past) {
        if constexpr (Family::has_tree) {
            key_arg start = given;
            if (m_kind != strategy::tree)
                throw std::logic_error("cachelib: prefix needs the tree strategy");
            std::string after;
            if (past) {
                // The smallest string above every key that begins with the prefix: its last
                // byte below 0xFF raised by one, the bytes after it dropped; none for 0xFF...
                after.assign(given.view().data(), given.view().size());
                while (!after.empty() && static_cast<unsigned char>(after.back()) == 0xFF)
                    after.pop_back();
                if (after.empty()) return cursor<Family>();
                after.back() = static_cast<char>(static_cast<unsigned char>(after.back()) + 1);
                start = after;
            }
            typename Family::c_key k(start);
            if (m_cache == nullptr) return cursor<Family>();
            auto& tree = static_cast<typename Family::tree_cache&>(*m_cache);
            return cursor<Family>(
                m_cache, m_kind,
                lower_bound_node<typename Family::tree_cache, typename Family::tree_item>(tree,
                                                                                          k.get()),
                0);
        } else {
            (void)given;
            (void)past;
            throw std::logic_error("cachelib: prefix needs the tree strategy");
        }
    }

    void release() noexcept {
        if (m_cache == nullptr) return;
        Family::clear_copied(*m_cache, &destroy_node<T>);
        delete m_cache;
        m_cache = nullptr;
    }

    typename Family::cache* m_cache = nullptr;
    strategy m_kind;
};

template <class Key>
struct family_of;
template <>
struct family_of<std::string> {
    typedef string_family type;
};
template <>
struct family_of<std::int64_t> {
    typedef int64_family type;
};

// The pair an eviction hands over from inside the evicting cache's Insert: kept here by the
// value callback (which has no context of its own) and taken by the layer once Insert returns,
// so that no caller's code runs inside the cache.
inline void*& evicted_node() noexcept {
    static thread_local void* node = nullptr;
    return node;
}
inline void keep_evicted(void* node) noexcept {
    evicted_node() = node;
}

}  // namespace detail

// Owning maps: string keys (std::string_view, no NUL) and integer keys (std::int64_t).
template <class T>
using string_map = detail::basic_map<detail::string_family, T>;
template <class T>
using int64_map = detail::basic_map<detail::int64_family, T>;

// What a bounded_map counted since it was made: find's hits and misses, the pairs added and the
// pairs evicted.
struct bounded_stats {
    unsigned long long hits;
    unsigned long long misses;
    unsigned long long insertions;
    unsigned long long evictions;
};

// A map of at most max_pairs pairs over an evicting cache: an insertion into a full map evicts
// the pair the policy chooses, handing it to the eviction listener. Key is std::string (looked
// up by std::string_view) or std::int64_t.
template <class Key, class T>
class bounded_map {
    typedef typename detail::family_of<Key>::type family;

public:
    typedef typename family::key_type key_type;
    typedef typename family::key_arg key_arg;
    typedef T mapped_type;
    typedef std::size_t size_type;

    // An empty map of at most max_pairs pairs (0 is taken as 1) with storage of its own sized
    // for the bound; std::length_error for a bound the storage cannot hold.
    explicit bounded_map(std::size_t max_pairs, strategy kind = strategy::hash,
                         CacheLibrary::EvictionPolicy policy = CacheLibrary::EvictionPolicy::Sieve)
        : m_bound(max_pairs == 0 ? 1 : max_pairs), m_kind(kind), m_policy(policy) {
        make();
    }
    bounded_map(bounded_map&& other) noexcept
        : m_bound(other.m_bound),
          m_kind(other.m_kind),
          m_policy(other.m_policy),
          m_storage(std::move(other.m_storage)),
          m_cache(std::move(other.m_cache)),
          m_listener(std::move(other.m_listener)) {}
    bounded_map& operator=(bounded_map&& other) noexcept {
        if (this != &other) {
            release();
            m_bound = other.m_bound;
            m_kind = other.m_kind;
            m_policy = other.m_policy;
            m_storage = std::move(other.m_storage);
            m_cache = std::move(other.m_cache);
            m_listener = std::move(other.m_listener);
        }
        return *this;
    }
    bounded_map(const bounded_map&) = delete;
    bounded_map& operator=(const bounded_map&) = delete;
    // Destroys every value; the listener is not called.
    ~bounded_map() { release(); }

    // The key's value, the pair becoming recent (a hit), or null (a miss).
    T* find(key_arg key) {
        typename family::c_key k(key);
        if (m_cache == nullptr) return nullptr;
        void* value = nullptr;
        const int code = m_cache->Find(k.get(), value);
        if (code == CL_SUCCESS) return &static_cast<node*>(value)->value;
        if (code != CL_NOT_FOUND) detail::fail(code);
        return nullptr;
    }
    // The key's value or null, without making the pair recent or counting anything.
    T* peek(key_arg key) {
        typename family::c_key k(key);
        node* found = lookup(k);
        return found != nullptr ? &found->value : nullptr;
    }
    // Adds the pair, evicting one from a full map; false (map unchanged) when the key is
    // present. Strong, but for a throwing listener (see the note at the top).
    bool insert(key_arg key, T value) {
        typename family::c_key k(key);
        if (lookup(k) != nullptr) return false;
        add(key, std::move(value));
        return true;
    }
    // Sets the key's value (the pair's recency unchanged), adding the pair when it is absent.
    T& insert_or_assign(key_arg key, T value) {
        typename family::c_key k(key);
        if (node* found = lookup(k)) return found->value = std::move(value);
        return add(key, std::move(value))->value;
    }
    // Removes the pair and destroys its value (the listener is not called); false when absent.
    bool erase(key_arg key) {
        typename family::c_key k(key);
        if (m_cache == nullptr) return false;
        void* value = nullptr;
        const int code = family::erase_lent(*m_cache, k, value);
        return detail::erased<node>(code, value);
    }
    // The key's value as find gives it; on a miss, loader(key)'s result stored and returned.
    // A loader that throws leaves the map unchanged.
    template <class Loader>
    T& get_or_load(key_arg key, Loader&& loader) {
        if (T* found = find(key)) return *found;
        T loaded = std::forward<Loader>(loader)(family::view_of(key));
        // The loader may have used the map, this very key included.
        if (T* found = peek(key)) return *found = std::move(loaded);
        return add(key, std::move(loaded))->value;
    }
    // The function each evicted pair goes to, after the map has let it go (empty: none).
    void set_eviction_listener(std::function<void(Key, T&&)> listener) {
        m_listener = std::move(listener);
    }
    // The counters since the map was made.
    bounded_stats stats() const noexcept {
        if (m_cache == nullptr) return bounded_stats{0, 0, 0, 0};
        return bounded_stats{m_cache->GetHits(), m_cache->GetMisses(), m_cache->GetInsertions(),
                             m_cache->GetEvictions()};
    }
    // The number of pairs, never above the bound.
    size_type size() const noexcept { return m_cache != nullptr ? m_cache->GetItemsCount() : 0; }
    bool empty() const noexcept { return size() == 0; }
    // The bound on the number of pairs.
    size_type max_pairs() const noexcept { return m_bound; }
    // Destroys every pair (the listener is not called); the counters start again.
    void clear() noexcept {
        if (m_cache == nullptr) return;
        // An array that could not be made again is made by the next insertion.
        family::clear_lent(*m_cache, &detail::destroy_node<node>);
        m_cache->ResetStatistics();
    }

private:
    // A pair's node: the key (which the cache borrows) and the value.
    struct node {
        template <class... Args>
        explicit node(key_arg k, Args&&... args)
            : key(family::view_of(k)), value(std::forward<Args>(args)...) {}
        Key key;
        T value;
    };

    void make() {
        if (m_bound > 0x7FFFFFFEu) throw std::length_error("cachelib: bound too large");
        const unsigned int bound = static_cast<unsigned int>(m_bound);
        // Room for twice the bound in a hash table, the bound plus one record in an array.
        std::unique_ptr<typename family::cache> storage(
            detail::make_cache<family>(m_kind, 2 * bound, bound + 1));
        if (m_kind == strategy::hash) {
            if (static_cast<typename family::hash_cache&>(*storage).Capacity() == 0)
                throw std::length_error("cachelib: bound too large for a hash table");
        } else if (m_kind == strategy::vector) {
            if (static_cast<typename family::vector_cache&>(*storage).Capacity() != bound + 1)
                throw std::bad_alloc();
        }
        m_cache.reset(family::make_evicting(*storage, bound, &detail::keep_evicted, m_policy));
        m_storage = std::move(storage);
    }

    node* lookup(typename family::c_key& key) {
        if (m_storage == nullptr) return nullptr;
        void* record = nullptr;
        const int code = m_storage->Find(key.get(), record);
        if (code == CL_SUCCESS)
            return static_cast<node*>(static_cast<typename family::evicting_item*>(record)->value);
        if (code != CL_NOT_FOUND) detail::fail(code);
        return nullptr;
    }

    // Adds a pair for a key known to be absent; an evicted pair goes to the listener.
    template <class... Args>
    node* add(key_arg key, Args&&... args) {
        if (m_cache == nullptr) make();
        std::unique_ptr<node> fresh(new node(key, std::forward<Args>(args)...));
        detail::evicted_node() = nullptr;
        const int code = family::insert_lent(*m_cache, family::lent_key(fresh->key), fresh.get());
        if (code != CL_SUCCESS) detail::fail_insertion(code, m_kind);
        node* const added = fresh.release();
        std::unique_ptr<node> gone(
            static_cast<node*>(std::exchange(detail::evicted_node(), nullptr)));
        if (gone != nullptr && m_listener) m_listener(std::move(gone->key), std::move(gone->value));
        return added;
    }

    void release() noexcept {
        if (m_cache != nullptr) family::clear_lent(*m_cache, &detail::destroy_node<node>);
        m_cache.reset();
        m_storage.reset();
    }

    std::size_t m_bound;
    strategy m_kind;
    CacheLibrary::EvictionPolicy m_policy;
    std::unique_ptr<typename family::cache> m_storage;
    std::unique_ptr<typename family::evicting_cache> m_cache;
    std::function<void(Key, T&&)> m_listener;
};

}  // namespace cachelib

#endif  // CACHELIB_HPP
