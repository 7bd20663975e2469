// SPDX-License-Identifier: MIT
// The bounded memo written with the standard library alone, the peer of examples/memo.cpp: a
// slow function of each word of a file behind a cache of 100 words, the least recently used
// leaving first (a std::list in recency order and a std::unordered_map into it).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>

// A deliberately slow function of a word.
long slow_score(const std::string& word) {
    std::uint64_t h = 14695981039346656037u;
    for (int round = 0; round < 2000; ++round)
        for (char c : word) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return static_cast<long>(h % 1000);
}

struct LruMemo {
    std::size_t capacity = 100;
    std::list<std::pair<std::string, long>> order;
    std::unordered_map<std::string, decltype(order)::iterator> index;
    unsigned long hits = 0, misses = 0;

    long get(const std::string& key) {
        const auto found = index.find(key);
        if (found != index.end()) {
            ++hits;
            order.splice(order.begin(), order, found->second);
            return found->second->second;
        }
        ++misses;
        order.emplace_front(key, slow_score(key));
        index[key] = order.begin();
        if (order.size() > capacity) {
            index.erase(order.back().first);
            order.pop_back();
        }
        return order.front().second;
    }
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    LruMemo memo;
    long total = 0;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? text[i] : ' ';
        if (std::isalpha(c)) {
            word += static_cast<char>(std::tolower(c));
        } else if (!word.empty()) {
            total += memo.get(word);
            word.clear();
        }
    }
    std::printf("total score %ld: %lu hits, %lu misses\n", total, memo.hits, memo.misses);
    return 0;
}
