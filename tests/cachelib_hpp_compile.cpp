// SPDX-License-Identifier: MIT
/*
 * Every container and member of cachelib.hpp instantiated once, for the compile check that
 * builds this file with each compiler at each standard, every warning an error.
 */
#include "cachelib.hpp"

#include <memory>
#include <string>

template class cachelib::detail::basic_map<cachelib::detail::string_family, std::string>;
template class cachelib::detail::basic_map<cachelib::detail::int64_family, int>;
template class cachelib::bounded_map<std::string, std::string>;
template class cachelib::bounded_map<std::int64_t, int>;

// The members that are templates, and a move-only value.
int UseTheLayer() {
    cachelib::string_map<std::unique_ptr<int>> words(cachelib::strategy::tree);
    words["one"] = std::make_unique<int>(1);
    int total = 0;
    for (auto [key, value] : words) total += static_cast<int>(key.size()) + *value;
    for (auto [key, value] : std::as_const(words).prefix("o")) total += *value;
    cachelib::bounded_map<std::string, int> memo(8);
    total += memo.get_or_load("two", [](std::string_view key) { return int(key.size()); });
    cachelib::bounded_map<std::int64_t, std::string> names(8, cachelib::strategy::vector);
    total += static_cast<int>(
        names.get_or_load(3, [](std::int64_t n) { return std::to_string(n); }).size());
    return total;
}
