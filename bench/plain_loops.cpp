// SPDX-License-Identifier: MIT
/*
 * The cross-check of cachelib-bench: every row it times, timed again by the loop a user would
 * write, outside Google Benchmark. The same adapters on the same keys (BenchContainers.h); each
 * pass does a row's work once (n insertions into a new container, every stored or absent key
 * looked up once, every key erased, one walk over the pairs), timed with the steady clock around
 * the loop alone; a row's contenders take their passes in turn, the order rotating, and each
 * keeps its best pass. What a lookup returns goes into a sum, as a user would use it, so that no
 * pass can be dropped and none is made to store more than a user's loop does.
 *
 * Usage: cachelib-plain-loops [--passes=N] [--budget=SECONDS] [--filter=TEXT] [--out=FILE]
 * Prints one line per contender of a row and writes the same figures as JSON to FILE.
 */
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchContainers.h"

namespace {

using namespace BenchContainers;

typedef std::chrono::steady_clock Clock;

// What the lookups and walks computed, kept so that the compiler must compute it.
volatile std::size_t g_sink = 0;

double NanosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

enum class Operation { kInsert, kFindHit, kFindMiss, kFindHitInOrder, kDelete, kIterate };

const char* NameOf(Operation operation) {
    switch (operation) {
        case Operation::kInsert:
            return "Insert";
        case Operation::kFindHit:
            return "FindHit";
        case Operation::kFindMiss:
            return "FindMiss";
        case Operation::kFindHitInOrder:
            return "FindHitInOrder";
        case Operation::kDelete:
            return "Delete";
        case Operation::kIterate:
            return "Iterate";
    }
    return "?";
}

// One contender of a row: what it needs made before its passes, and one timed pass.
class Contender {
public:
    virtual ~Contender() = default;
    // The time of one pass of the row's work, in nanoseconds.
    virtual double Pass() = 0;
};

// The row's work on one container, as cachelib-bench's bodies do it: Insert times making the
// container and filling it; Delete times erasing every key of a filled one (made and released
// outside the clock); the lookups and the walk run over one container filled beforehand. Pass k
// takes the keys in order k of the row's orders, as the benchmark's iteration k does.
template <class Adapter>
class Work : public Contender {
public:
    typedef typename Adapter::Key Key;
    Work(Operation operation, std::size_t n)
        : m_operation(operation),
          m_n(n),
          m_keys(KeySet<Key>::Present(n)),
          m_orders(KeySet<Key>::Shuffled(n, operation == Operation::kFindMiss ? 2 : 1)) {
        SettleHeap();
        if (operation != Operation::kInsert && operation != Operation::kDelete) {
            m_filled.reset(new Adapter(n));
            Fill(*m_filled, m_keys);
        }
    }
    double Pass() override {
        const auto order = m_orders.ForPass(m_pass++);
        switch (m_operation) {
            case Operation::kInsert: {
                const Clock::time_point start = Clock::now();
                Adapter* adapter = new Adapter(m_n);
                Fill(*adapter, order);
                const double elapsed = NanosecondsSince(start);
                delete adapter;
                return elapsed;
            }
            case Operation::kDelete: {
                std::unique_ptr<Adapter> adapter(new Adapter(m_n));
                Fill(*adapter, m_keys);
                const Clock::time_point start = Clock::now();
                for (const Key& key : order) adapter->Erase(key);
                return NanosecondsSince(start);
            }
            case Operation::kIterate: {
                const Clock::time_point start = Clock::now();
                const std::size_t sum = m_filled->Iterate();
                const double elapsed = NanosecondsSince(start);
                g_sink = g_sink + sum;
                return elapsed;
            }
            case Operation::kFindHitInOrder:
                return Lookups(m_keys);
            default:
                return Lookups(order);
        }
    }

private:
    template <class Range>
    double Lookups(const Range& keys) {
        std::size_t sum = 0;
        const Clock::time_point start = Clock::now();
        for (const Key& key : keys) sum += reinterpret_cast<std::size_t>(m_filled->Find(key));
        const double elapsed = NanosecondsSince(start);
        g_sink = g_sink + sum;
        return elapsed;
    }
    Operation m_operation;
    std::size_t m_n;
    const std::vector<Key>& m_keys;
    const Orders<Key>& m_orders;
    std::unique_ptr<Adapter> m_filled;
    std::size_t m_pass = 0;
};

// The prefix scan of cachelib-bench, on the tree and on a std::map.
class TreeScan : public Contender {
public:
    TreeScan() {
        for (const std::string& key : PrefixKeys())
            m_tree.Insert(const_cast<char*>(key.c_str()), ValueOf(0), 0);
    }
    // The tree refuses a DeleteAll with no callback at all; the values here are nobody's.
    ~TreeScan() override {
        m_tree.DeleteAll([](void*) {}, nullptr);
    }
    double Pass() override {
        const Clock::time_point start = Clock::now();
        const std::size_t matches = ScanByPrefix(m_tree);
        const double elapsed = NanosecondsSince(start);
        g_sink = g_sink + matches;
        return elapsed;
    }

private:
    String::CCacheStringRBTree m_tree;
};

class MapScan : public Contender {
public:
    MapScan() {
        for (const std::string& key : PrefixKeys()) m_map.emplace(key, ValueOf(0));
    }
    double Pass() override {
        const Clock::time_point start = Clock::now();
        const std::size_t matches = ScanByPrefix(m_map);
        const double elapsed = NanosecondsSince(start);
        g_sink = g_sink + matches;
        return elapsed;
    }

private:
    std::map<std::string, void*> m_map;
};

// ---- Rows ----

// How to make one contender of a row, by the name cachelib-bench gives it.
struct Entrant {
    const char* name;
    std::unique_ptr<Contender> (*make)(Operation operation, std::size_t n);
};

template <class Adapter>
std::unique_ptr<Contender> Make(Operation operation, std::size_t n) {
    return std::unique_ptr<Contender>(new Work<Adapter>(operation, n));
}

#define CACHELIB_ENTRANT(Adapter)  \
    Entrant {                      \
#Adapter, &Make < Adapter> \
    }

// A cache (or two) and the peers it is compared with, at the sizes cachelib-bench times them.
struct Group {
    std::vector<Entrant> entrants;
    std::vector<std::size_t> sizes;
};

const std::vector<std::size_t> kLarge = {1000, 100000, 1000000};
const std::vector<std::size_t> kSmall = {1000, 10000};

std::vector<Group> Groups() {
    return {
        {{CACHELIB_ENTRANT(Int64Hash), CACHELIB_ENTRANT(StdUnorderedInt64),
#ifdef CACHELIB_BENCH_ABSL
          CACHELIB_ENTRANT(AbslFlatInt64)
#endif
         },
         kLarge},
        {{CACHELIB_ENTRANT(Int64Map), CACHELIB_ENTRANT(StdMapInt64)}, kLarge},
        {{CACHELIB_ENTRANT(Int64Vect), CACHELIB_ENTRANT(PlainVectorInt64)}, kSmall},
        {{CACHELIB_ENTRANT(StringHash), CACHELIB_ENTRANT(StdUnorderedString),
#ifdef CACHELIB_BENCH_ABSL
          CACHELIB_ENTRANT(AbslFlatString)
#endif
         },
         kLarge},
        {{CACHELIB_ENTRANT(StringTree), CACHELIB_ENTRANT(StringMap),
          CACHELIB_ENTRANT(StdMapCString), CACHELIB_ENTRANT(StdMapString)},
         kLarge},
        {{CACHELIB_ENTRANT(StringVect), CACHELIB_ENTRANT(PlainVectorString)}, kSmall},
    };
}

const Operation kOperations[] = {Operation::kInsert,   Operation::kFindHit,
                                 Operation::kFindMiss, Operation::kFindHitInOrder,
                                 Operation::kDelete,   Operation::kIterate};

struct Settings {
    int passes = 15;
    int fewestPasses = 5;
    double budgetSeconds = 2;  // per contender of a row, after its fewest passes
    std::string filter;
    std::string out;
};

// The passes of each contender, the contenders taking them in turn (the first of a round moves
// on by one each round). Rounds stop after `passes`, or once the row has used its budget and
// every contender has had its fewest passes.
std::vector<std::vector<double>> Passes(std::vector<std::unique_ptr<Contender>>& contenders,
                                        const Settings& settings) {
    std::vector<std::vector<double>> times(contenders.size());
    const Clock::time_point start = Clock::now();
    const double budget = settings.budgetSeconds * 1e9 * static_cast<double>(contenders.size());
    for (int round = 0; round < settings.passes; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t which = (k + static_cast<std::size_t>(round)) % contenders.size();
            times[which].push_back(contenders[which]->Pass());
        }
        if (round + 1 >= settings.fewestPasses && NanosecondsSince(start) > budget) break;
    }
    return times;
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

struct Result {
    std::string row;   // Operation/n
    std::string name;  // the contender
    double median;     // nanoseconds, the median pass
    double best;       // nanoseconds, the best pass
    std::size_t passes;
};

void RunRow(const std::vector<Entrant>& entrants, const std::string& operationName, std::size_t n,
            std::vector<std::unique_ptr<Contender>> contenders, const Settings& settings,
            std::vector<Result>& results) {
    const std::vector<std::vector<double>> times = Passes(contenders, settings);
    const std::string row = operationName + "/" + std::to_string(n);
    for (std::size_t k = 0; k < entrants.size(); ++k) {
        const double median = Median(times[k]);
        const double best = *std::min_element(times[k].begin(), times[k].end());
        results.push_back({row, entrants[k].name, median, best, times[k].size()});
        std::printf("%-22s %-20s %14.1f ns  %9.2f ns/elem (best %.2f, %zu passes)\n", row.c_str(),
                    entrants[k].name, median, median / static_cast<double>(n),
                    best / static_cast<double>(n), times[k].size());
        std::fflush(stdout);
    }
}

bool Wanted(const Settings& settings, const std::string& row, const std::vector<Entrant>& e) {
    if (settings.filter.empty()) return true;
    for (const Entrant& entrant : e)
        if ((row + "<" + entrant.name + ">").find(settings.filter) != std::string::npos)
            return true;
    return false;
}

void WriteJson(const std::string& path, const Settings& settings,
               const std::vector<Result>& results) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(out, "{\n  \"passes\": %d,\n  \"rows\": [\n", settings.passes);
    for (std::size_t k = 0; k < results.size(); ++k) {
        const Result& r = results[k];
        std::fprintf(out,
                     "    {\"row\": \"%s\", \"name\": \"%s\", \"ns\": %.1f, \"best_ns\": %.1f, "
                     "\"passes\": %zu}%s\n",
                     r.row.c_str(), r.name.c_str(), r.median, r.best, r.passes,
                     k + 1 < results.size() ? "," : "");
    }
    std::fprintf(out, "  ]\n}\n");
    std::fclose(out);
}

Settings Parse(int argc, char** argv) {
    Settings settings;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        const auto value = [&](const char* option) -> const char* {
            const std::size_t length = std::strlen(option);
            return argument.compare(0, length, option) == 0 ? argv[k] + length : nullptr;
        };
        if (const char* v = value("--passes=")) {
            settings.passes = std::max(1, std::atoi(v));
        } else if (const char* b = value("--budget=")) {
            settings.budgetSeconds = std::atof(b);
        } else if (const char* f = value("--filter=")) {
            settings.filter = f;
        } else if (const char* o = value("--out=")) {
            settings.out = o;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--passes=N] [--budget=SECONDS] [--filter=TEXT] "
                         "[--out=FILE]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    settings.fewestPasses = std::min(settings.fewestPasses, settings.passes);
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = Parse(argc, argv);
    MakeAllKeys();  // as cachelib-bench does, before any row
    std::vector<Result> results;
    for (const Group& group : Groups()) {
        for (Operation operation : kOperations) {
            for (std::size_t n : group.sizes) {
                const std::string row = std::string(NameOf(operation)) + "/" + std::to_string(n);
                if (!Wanted(settings, row, group.entrants)) continue;
                std::vector<std::unique_ptr<Contender>> contenders;
                for (const Entrant& entrant : group.entrants)
                    contenders.push_back(entrant.make(operation, n));
                RunRow(group.entrants, NameOf(operation), n, std::move(contenders), settings,
                       results);
            }
        }
    }
    const std::vector<Entrant> scans = {{"CCacheStringRBTree", nullptr}, {"StdMap", nullptr}};
    if (Wanted(settings, "PrefixScan/100000", scans)) {
        std::vector<std::unique_ptr<Contender>> contenders;
        contenders.emplace_back(new TreeScan());
        contenders.emplace_back(new MapScan());
        RunRow(scans, "PrefixScan", kPrefixKeys, std::move(contenders), settings, results);
    }
    if (!settings.out.empty()) WriteJson(settings.out, settings, results);
    return 0;
}
