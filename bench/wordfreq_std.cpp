// SPDX-License-Identifier: MIT
// The word counter written with the standard library alone, the peer of examples/wordfreq.cpp:
// prints the 20 most frequent words of a file (runs of letters, in lower case) with their counts.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

    std::unordered_map<std::string, long> counts;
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

    std::vector<std::pair<std::string, long>> top(counts.begin(), counts.end());
    const std::size_t n = std::min<std::size_t>(20, top.size());
    std::partial_sort(top.begin(), top.begin() + n, top.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (std::size_t i = 0; i < n; ++i)
        std::printf("%7ld %s\n", top[i].second, top[i].first.c_str());
    return 0;
}
