/*
 * cache-demo: a word-frequency index built with every exported string cache, used only through
 * the CStringCache interface, then a prefix query on the tree, a timing table per strategy and
 * a word-length count in the integer caches. With --dot DIR it also exports the tree of the
 * first 31 distinct words as a Graphviz file (and an SVG beside it when dot is installed).
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CL_Int64.h"
#include "CL_String.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::Int64::CCacheInt64Vect;
using CacheLibrary::Int64::CInt64Cache;
using CacheLibrary::String::CCacheStringHash;
using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::CCacheStringVect;
using CacheLibrary::String::CStringCache;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::string> files;
    std::string prefix = "the";
    std::string dotDirectory;
    bool help = false;
};

const char kUsage[] =
    "usage: cache-demo [--prefix P] [--dot DIR] [FILE...]\n"
    "  Indexes the words of the files (standard input for '-', the bundled sample text when\n"
    "  no file is given) with each string cache and reports what it found.\n"
    "  --prefix P  list the words beginning with P (default: the)\n"
    "  --dot DIR   export the tree of the first 31 distinct words to DIR as a DOT file\n";

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--prefix" || argument == "--dot") {
            if (i + 1 == argc) {
                std::cerr << "cache-demo: " << argument << " needs a value\n";
                return false;
            }
            (argument == "--prefix" ? options.prefix : options.dotDirectory) = argv[++i];
        } else if (argument.size() > 1 && argument[0] == '-' && argument != "-") {
            std::cerr << "cache-demo: unknown option " << argument << "\n";
            return false;
        } else {
            options.files.push_back(argument);
        }
    }
    if (options.files.empty()) options.files.push_back(CACHE_DEMO_SAMPLE);
    return true;
}

bool ReadInput(const std::string& name, std::string& text) {
    if (name == "-") {
        text.append(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Shows how far a long run has come, on a terminal only and only after the first second.
class Progress {
public:
    explicit Progress(const char* what)
        : m_what(what), m_start(Clock::now()), m_enabled(isatty(STDERR_FILENO) != 0) {}
    ~Progress() {
        if (m_shown) std::fprintf(stderr, "\r%-60s\r", "");
    }
    void Update(std::size_t done, std::size_t total) {
        if (!m_enabled || (done & 0xFFF) != 0 || Clock::now() - m_start < std::chrono::seconds(1))
            return;
        std::fprintf(stderr, "\r%s: %3zu%%", m_what, total == 0 ? 100 : done * 100 / total);
        m_shown = true;
    }

private:
    const char* m_what;
    Clock::time_point m_start;
    bool m_enabled;
    bool m_shown = false;
};

// Words are runs of letters, digits, apostrophes inside a word, and non-ASCII bytes (so UTF-8
// words stay whole); ASCII letters are folded to lower case.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    Progress progress("reading");
    for (std::size_t i = 0; i <= text.size(); ++i) {
        progress.Update(i, text.size());
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        const bool inner = c == '\'' && !word.empty() && i + 1 < text.size() &&
                           std::isalnum(static_cast<unsigned char>(text[i + 1]));
        if (std::isalnum(c) || c >= 0x80 || inner) {
            word.push_back(static_cast<char>(std::tolower(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Adds one to the count of a word. The interface has no update, so a count is moved by taking
// the pair out and putting it back; keys are copied by the cache (duplicating mode). A hash
// cache never grows by itself: when it is full, it is rehashed to a larger prime.
int CountWord(CStringCache& cache, CCacheStringHash* growable, const std::string& word) {
    char* key = const_cast<char*>(word.c_str());
    long count = 0;
    if (cache.Find(key, count) == CL_SUCCESS) {
        const int rc = cache.Delete(key, count, CL_DeleteKeyString);
        if (rc != CL_SUCCESS) return rc;
    }
    int rc = cache.Insert(key, count + 1, 1);
    while (rc == CL_OVERFLOW && growable != nullptr &&
           growable->Rehash(growable->Capacity() * 2) == CL_SUCCESS)
        rc = cache.Insert(key, count + 1, 1);
    return rc;
}

struct StrategyTiming {
    const char* name;
    double buildMs;
    double lookupMs;
    unsigned int distinct;
};

StrategyTiming BuildIndex(const char* name, CStringCache& cache, CCacheStringHash* hash,
                          const std::vector<std::string>& words) {
    Progress progress(name);
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < words.size(); ++i) {
        progress.Update(i, words.size());
        if (CountWord(cache, hash, words[i]) != CL_SUCCESS)
            std::cerr << "cache-demo: " << name << " could not count \"" << words[i] << "\"\n";
    }
    const Clock::time_point built = Clock::now();
    long count = 0;
    for (const std::string& word : words) cache.Find(word.c_str(), count);
    const Clock::time_point looked = Clock::now();
    return {name, Milliseconds(built - start), Milliseconds(looked - built), cache.GetItemsCount()};
}

struct WordCount {
    std::string word;
    long count;
};

std::vector<WordCount> ReadIndex(CStringCache& cache, std::size_t longestWord) {
    std::vector<WordCount> entries;
    std::vector<char> key(longestWord + 1);
    void* iterator = nullptr;
    long count = 0;
    for (int rc = cache.GetFirst(iterator, count, key.data()); rc == CL_SUCCESS;
         rc = cache.GetNext(iterator, count, key.data()))
        entries.push_back({key.data(), count});
    return entries;
}

void PrintTopWords(const std::vector<WordCount>& ascending) {
    std::vector<WordCount> top = ascending;
    const std::size_t shown = std::min<std::size_t>(10, top.size());
    std::partial_sort(top.begin(), top.begin() + shown, top.end(),
                      [](const WordCount& a, const WordCount& b) {
                          return a.count != b.count ? a.count > b.count : a.word < b.word;
                      });
    std::cout << "\nThe ten most frequent words:\n";
    for (std::size_t i = 0; i < shown; ++i)
        std::printf("  %2zu. %-16s %6ld\n", i + 1, top[i].word.c_str(), top[i].count);
}

void PrintPrefixQuery(CCacheStringRBTree& tree, const std::string& prefix,
                      std::size_t longestWord) {
    std::vector<char> key(longestWord + 1);
    void* iterator = nullptr;
    long count = 0;
    std::size_t matches = 0;
    std::ostringstream listing;
    for (int rc = tree.GetFirstByPrefix(prefix.c_str(), iterator, count, key.data());
         rc == CL_SUCCESS; rc = tree.GetNextByPrefix(iterator, count, key.data())) {
        if (matches++ < 20) listing << "  " << key.data() << " (" << count << ")\n";
    }
    std::cout << "\nWords matching the prefix \"" << prefix << "\" (tree prefix scan): " << matches
              << "\n"
              << listing.str();
    if (matches > 20) std::cout << "  ... and " << matches - 20 << " more\n";
}

void PrintTimings(const std::vector<StrategyTiming>& timings, std::size_t words) {
    std::cout << "\nBuild and lookup time per strategy (" << words << " words):\n";
    std::printf("  %-20s %12s %12s %10s\n", "strategy", "build ms", "lookup ms", "distinct");
    for (const StrategyTiming& t : timings)
        std::printf("  %-20s %12.3f %12.3f %10u\n", t.name, t.buildMs, t.lookupMs, t.distinct);
}

// Counts words by length in an integer cache, through its interface.
std::vector<std::pair<__int64, long>> CountLengths(CInt64Cache& cache,
                                                   const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        const __int64 length = static_cast<__int64>(word.size());
        long count = 0;
        if (cache.Find(length, count) == CL_SUCCESS) cache.Delete(length, count);
        cache.Insert(length, count + 1);
    }
    std::vector<std::pair<__int64, long>> lengths;
    void* iterator = nullptr;
    long count = 0;
    __int64 length = 0;
    for (int rc = cache.GetFirst(iterator, count, &length); rc == CL_SUCCESS;
         rc = cache.GetNext(iterator, count, &length))
        lengths.emplace_back(length, count);
    std::sort(lengths.begin(), lengths.end());
    cache.DeleteAll(nullptr);
    return lengths;
}

void PrintLengths(const std::vector<std::string>& words) {
    CCacheInt64Hash hash;
    CCacheInt64Vect vect;
    const auto byHash = CountLengths(hash, words);
    const auto byVect = CountLengths(vect, words);
    std::cout << "\nWords by length (CCacheInt64Hash; CCacheInt64Vect "
              << (byHash == byVect ? "agrees" : "DISAGREES") << "):\n";
    for (const auto& entry : byHash)
        std::printf("  %3lld letters: %6ld\n", static_cast<long long>(entry.first), entry.second);
}

std::set<std::string> DotFilesIn(const std::string& directory) {
    std::set<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dot") == 0)
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

bool DotInstalled() {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');)
        if (!directory.empty() && access((directory + "/dot").c_str(), X_OK) == 0) return true;
    return false;
}

// Runs dot without a shell, so a directory name is only ever a file name.
bool RenderSvg(const std::string& dotFile, const std::string& svgFile) {
    std::string output = "-o" + svgFile;
    char* argv[] = {const_cast<char*>("dot"), const_cast<char*>("-Tsvg"),
                    const_cast<char*>(output.c_str()), const_cast<char*>(dotFile.c_str()), nullptr};
#if defined(_WIN32)
    return _spawnvp(_P_WAIT, "dot", argv) == 0;
#else
    pid_t child = 0;
    if (posix_spawnp(&child, "dot", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

int ExportTree(const std::vector<std::string>& words, std::string directory) {
    CCacheStringRBTree tree;
    tree.SetDrawSentinel(false);  // the leaves' links to the sentinel only clutter a picture
    for (const std::string& word : words) {
        if (tree.GetItemsCount() == 31) break;
        tree.Insert(const_cast<char*>(word.c_str()), 1L, 1);
    }
    if (directory.empty() || directory.back() != '/') directory += '/';
    const std::set<std::string> before = DotFilesIn(directory);
    const int failed = tree.CreateDotFile("words", directory.c_str());
    tree.DeleteAll(nullptr, CL_DeleteKeyString);
    std::string created;
    for (const std::string& name : DotFilesIn(directory))
        if (before.count(name) == 0) created = directory + name;
    if (failed != 0 || created.empty()) {
        std::cerr << "cache-demo: could not write a DOT file into " << directory << "\n";
        return 1;
    }
    std::cout << "\nTree of the first 31 distinct words: " << created << "\n";
    if (!DotInstalled()) {
        std::cout << "  (install Graphviz to render it: dot -Tsvg)\n";
        return 0;
    }
    const std::string svg = created.substr(0, created.size() - 4) + ".svg";
    if (!RenderSvg(created, svg)) {
        std::cerr << "cache-demo: dot could not render " << created << "\n";
        return 1;
    }
    std::cout << "  rendered: " << svg << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    std::string text;
    for (const std::string& file : options.files) {
        if (!ReadInput(file, text)) {
            std::cerr << "cache-demo: cannot read " << file << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        text.push_back('\n');
    }
    const std::vector<std::string> words = SplitWords(text);
    if (words.empty()) {
        std::cerr << "cache-demo: the input holds no words\n";
        return 1;
    }
    std::size_t longestWord = 0;
    for (const std::string& word : words) longestWord = std::max(longestWord, word.size());

    std::cout << "CacheLibrary " << CACHELIB_VERSION << " word index\n";
    // Sized for the worst case of every word being new, so the table rarely needs a rehash.
    CCacheStringHash hash(static_cast<unsigned int>(std::min<std::size_t>(words.size(), 1u << 20)));
    CCacheStringVect vect;
    CCacheStringRBTree tree;
    std::vector<StrategyTiming> timings;
    timings.push_back(BuildIndex("CCacheStringHash", hash, &hash, words));
    timings.push_back(BuildIndex("CCacheStringVect", vect, nullptr, words));
    timings.push_back(BuildIndex("CCacheStringRBTree", tree, nullptr, words));

    const std::vector<WordCount> index = ReadIndex(tree, longestWord);
    std::cout << "Total words: " << words.size() << "\nDistinct words: " << index.size() << "\n";
    PrintTopWords(index);
    PrintPrefixQuery(tree, options.prefix, longestWord);
    PrintTimings(timings, words.size());
    PrintLengths(words);

    int status = 0;
    if (!options.dotDirectory.empty()) status = ExportTree(words, options.dotDirectory);
    for (CStringCache* cache :
         {static_cast<CStringCache*>(&hash), static_cast<CStringCache*>(&vect),
          static_cast<CStringCache*>(&tree)})
        cache->DeleteAll(nullptr, CL_DeleteKeyString);
    return status;
}
