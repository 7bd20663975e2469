// SPDX-License-Identifier: MIT
// The bounded memo of the README: a slow function of each word of a file behind a
// cachelib::bounded_map of 100 words, which chooses the pair that leaves (SIEVE by default).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <cachelib/cachelib.hpp>

// A deliberately slow function of a word.
long slow_score(std::string_view word) {
    std::uint64_t h = 14695981039346656037u;
    for (int round = 0; round < 2000; ++round)
        for (char c : word) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return static_cast<long>(h % 1000);
}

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

    cachelib::bounded_map<std::string, long> memo(100);
    long total = 0;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? text[i] : ' ';
        if (std::isalpha(c)) {
            word += static_cast<char>(std::tolower(c));
        } else if (!word.empty()) {
            total += memo.get_or_load(word, slow_score);
            word.clear();
        }
    }
    const cachelib::bounded_stats stats = memo.stats();
    std::printf("total score %ld: %llu hits, %llu misses\n", total, stats.hits, stats.misses);
    return 0;
}
