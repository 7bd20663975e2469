// SPDX-License-Identifier: MIT
/*
 * What the std-like layer costs over the caches it drives. Two kinds of rows:
 * - find: the layer's find next to the cache's own Find, over the very same table (the core
 *   cache is filled with the same keys in the same order, grown at the same points), for every
 *   strategy of both families; random keys, looked up in a random order, every one a hit.
 * - the word counter of examples/wordfreq.cpp over 50 MB of seeded text, next to the same loop
 *   over std::unordered_map (bench/wordfreq_std.cpp).
 * With --write-text=FILE the program only writes that text, for timing the two example
 * programs themselves over it.
 */
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZipfTrace.h"
#include "cachelib.hpp"

namespace {

using cachelib::strategy;

// ---- Keys ----

// n distinct random words of 4 to 12 lower-case letters, seeded.
std::vector<std::string> Words(std::size_t n, std::uint64_t seed) {
    Trace::SplitMix64 random(seed);
    std::unordered_map<std::string, bool> seen;
    std::vector<std::string> words;
    while (words.size() < n) {
        std::string word(4 + random.Next() % 9, ' ');
        for (char& c : word) c = static_cast<char>('a' + random.Next() % 26);
        if (seen.emplace(word, true).second) words.push_back(word);
    }
    return words;
}

std::vector<std::int64_t> Numbers(std::size_t n, std::uint64_t seed) {
    Trace::SplitMix64 random(seed);
    std::vector<std::int64_t> numbers(n);
    for (auto& number : numbers) number = static_cast<std::int64_t>(random.Next());
    return numbers;
}

// A random order of lookups over n keys.
std::vector<std::size_t> Order(std::size_t n, std::uint64_t seed) {
    Trace::SplitMix64 random(seed);
    std::vector<std::size_t> order(1 << 16);
    for (auto& index : order) index = random.Next() % n;
    return order;
}

// The pair count of a row: the vector, a linear scan, gets a small one; the others 10^4, a table
// that stays in the processor's caches, so that a row measures the work of a lookup rather than
// the memory's latency (which, on a machine shared with other builds, varied by half between
// runs at 10^5 pairs).
std::size_t PairsFor(strategy kind) {
    return kind == strategy::vector ? 64 : 10000;
}

// ---- find: the layer next to the core on the same table ----

// The core cache the layer would build, filled as the layer fills it.
template <class Family>
std::unique_ptr<typename Family::cache> CoreLike(strategy kind) {
    return std::unique_ptr<typename Family::cache>(
        cachelib::detail::make_cache<Family>(kind, 0, 0));
}

void GrowLikeTheLayer(CacheLibrary::String::CStringCache& cache, strategy kind) {
    if (kind == strategy::hash)
        cachelib::detail::make_room_in_hash(
            static_cast<CacheLibrary::String::CCacheStringHash&>(cache),
            cache.GetItemsCount() + 1ULL);
    if (kind == strategy::vector)
        cachelib::detail::make_room_in_vector(
            static_cast<CacheLibrary::String::CCacheStringVect&>(cache));
}
void GrowLikeTheLayer(CacheLibrary::Int64::CInt64Cache& cache, strategy kind) {
    if (kind == strategy::hash)
        cachelib::detail::make_room_in_hash(
            static_cast<CacheLibrary::Int64::CCacheInt64Hash&>(cache),
            cache.GetItemsCount() + 1ULL);
    if (kind == strategy::vector)
        cachelib::detail::make_room_in_vector(
            static_cast<CacheLibrary::Int64::CCacheInt64Vect&>(cache));
}

void StringFind(benchmark::State& state, strategy kind, bool layer) {
    const std::vector<std::string> words = Words(PairsFor(kind), 1);
    const std::vector<std::size_t> order = Order(words.size(), 2);
    cachelib::string_map<long> map(kind);
    auto core = CoreLike<cachelib::detail::string_family>(kind);
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (layer) {
            map.insert(words[k], long(k));
        } else {
            GrowLikeTheLayer(*core, kind);
            core->Insert(const_cast<char*>(words[k].c_str()), new long(long(k)), 1);
        }
    }
    std::size_t at = 0;
    long sum = 0;
    for (auto _ : state) {
        const std::string& word = words[order[at++ & 0xFFFF]];
        if (layer) {
            sum += *map.find(word);
        } else {
            void* value = nullptr;
            core->Find(word.c_str(), value);
            sum += *static_cast<long*>(value);
        }
    }
    benchmark::DoNotOptimize(sum);
    core->DeleteAll([](void* value) { delete static_cast<long*>(value); }, CL_DeleteKeyString);
}

void Int64Find(benchmark::State& state, strategy kind, bool layer) {
    const std::vector<std::int64_t> numbers = Numbers(PairsFor(kind), 3);
    const std::vector<std::size_t> order = Order(numbers.size(), 4);
    cachelib::int64_map<long> map(kind);
    auto core = CoreLike<cachelib::detail::int64_family>(kind);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        if (layer) {
            map.insert(numbers[k], long(k));
        } else {
            GrowLikeTheLayer(*core, kind);
            core->Insert(numbers[k], static_cast<void*>(new long(long(k))));
        }
    }
    std::size_t at = 0;
    long sum = 0;
    for (auto _ : state) {
        const std::int64_t number = numbers[order[at++ & 0xFFFF]];
        if (layer) {
            sum += *map.find(number);
        } else {
            void* value = nullptr;
            core->Find(number, value);
            sum += *static_cast<long*>(value);
        }
    }
    benchmark::DoNotOptimize(sum);
    core->DeleteAll([](void* value) { delete static_cast<long*>(value); });
}

// ---- The word counter over 50 MB ----

// 50 MB of text: nine words in ten drawn from the sample text's own sequence (so its word
// frequencies), one in ten from 200000 seeded made-up words; separators as in prose.
const std::string& Text() {
    static const std::string text = [] {
        std::ifstream in(CACHELIB_SAMPLE_TEXT, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string sample = buffer.str();
        std::vector<std::string> sampled;
        std::string word;
        for (char c : sample + " ") {
            if (std::isalpha(static_cast<unsigned char>(c))) {
                word += c;
            } else if (!word.empty()) {
                sampled.push_back(word);
                word.clear();
            }
        }
        const std::vector<std::string> madeUp = Words(200000, 5);
        Trace::SplitMix64 random(6);
        std::string out;
        out.reserve(50u << 20);
        static const char* const kSeparators[] = {" ", " ", " ", " ", " ", ", ", ".\n", "; "};
        while (out.size() < (50u << 20)) {
            const std::uint64_t draw = random.Next();
            out += draw % 10 != 0 ? sampled[(draw >> 8) % sampled.size()]
                                  : madeUp[(draw >> 8) % madeUp.size()];
            out += kSeparators[(draw >> 40) % 8];
        }
        return out;
    }();
    return text;
}

// The loop of examples/wordfreq.cpp and bench/wordfreq_std.cpp over any map.
template <class Map>
std::size_t CountWords(const std::string& text) {
    Map counts;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? text[i] : ' ';
        if (std::isalpha(c)) {
            word += static_cast<char>(std::tolower(c));
        } else if (!word.empty()) {
            ++counts[word];
            word.clear();
        }
    }
    return counts.size();
}

template <class Map>
void WordCounter(benchmark::State& state) {
    const std::string& text = Text();
    std::size_t distinct = 0;
    for (auto _ : state) distinct = CountWords<Map>(text);
    state.counters["distinct"] = static_cast<double>(distinct);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Register() {
    const struct {
        const char* name;
        strategy kind;
    } kinds[] = {{"hash", strategy::hash}, {"vector", strategy::vector}, {"tree", strategy::tree}};
    for (const auto& kind : kinds) {
        for (bool layer : {false, true}) {
            const std::string side = layer ? "layer" : "core";
            benchmark::RegisterBenchmark(
                ("find/string/" + std::string(kind.name) + "/" + side).c_str(), StringFind,
                kind.kind, layer);
            if (kind.kind != strategy::tree)
                benchmark::RegisterBenchmark(
                    ("find/int64/" + std::string(kind.name) + "/" + side).c_str(), Int64Find,
                    kind.kind, layer);
        }
    }
    benchmark::RegisterBenchmark("wordcount/50MB/unordered_map",
                                 WordCounter<std::unordered_map<std::string, long>>)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("wordcount/50MB/string_map",
                                 WordCounter<cachelib::string_map<long>>)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    const char* const kWrite = "--write-text=";
    if (argc == 2 && std::strncmp(argv[1], kWrite, std::strlen(kWrite)) == 0) {
        std::ofstream out(argv[1] + std::strlen(kWrite), std::ios::binary);
        out << Text();
        return out ? 0 : 1;
    }
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
