// SPDX-License-Identifier: MIT
/*
 * cache-demo: a word-frequency index built with every exported string cache, used only through
 * the CStringCache interface, then a prefix query on the tree, a timing table per strategy and
 * a word-length count in the integer caches. With --dot DIR it also exports the tree of the
 * first 31 distinct words as a Graphviz file (and an SVG beside it when dot is installed).
 * With --lru N it instead reads the text as lookups into an evicting cache of N words and
 * reports the hit rate that bound gives.
 * Every failure of the program's own (an unreadable input, an unusable DOT directory, memory
 * running out) ends it with one line naming what failed and why, and a non-zero status.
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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CL_Evicting.h"
#include "CL_Int64.h"
#include "CL_String.h"

// The few POSIX names this program uses, as the Windows C runtimes spell them: input read in
// binary mode, no X_OK for access (a directory that exists can be entered, a program that exists
// can be run), one-argument mkdir, and PATH's own separator and program suffix.
#if defined(_WIN32)
const int kOpenFlags = O_RDONLY | O_BINARY;
const int kDirectoryAccess = W_OK;
const int kProgramAccess = 0;
const char kPathListSeparator = ';';
const char kDotProgram[] = "dot.exe";
static int MakeDirectory(const char* path) {
    return mkdir(path);
}
#else
extern char** environ;
const int kOpenFlags = O_RDONLY | O_CLOEXEC;
const int kDirectoryAccess = W_OK | X_OK;
const int kProgramAccess = X_OK;
const char kPathListSeparator = ':';
const char kDotProgram[] = "dot";
static int MakeDirectory(const char* path) {
    return mkdir(path, 0777);
}
#endif

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::Int64::CCacheInt64Vect;
using CacheLibrary::Int64::CInt64Cache;
using CacheLibrary::String::CCacheStringHash;
using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::CCacheStringVect;
using CacheLibrary::String::CEvictingStringCache;
using CacheLibrary::String::CStringCache;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::string> files;
    std::string prefix = "the";
    std::string dotDirectory;
    std::string lruBound;
    bool help = false;
};

const char kUsage[] =
    "usage: cache-demo [--prefix P] [--dot DIR] [--lru N] [--] [FILE...]\n"
    "  Indexes the words of the files (standard input for '-', the bundled sample text when\n"
    "  no file is given) with each string cache and reports what it found. A word is a run of\n"
    "  letters, digits, apostrophes inside it and UTF-8 encoded characters.\n"
    "  --prefix P  list the words beginning with P (default: the)\n"
    "  --dot DIR   export the tree of the first 31 distinct words to DIR as a DOT file\n"
    "              (DIR and its missing parents are created)\n"
    "  --lru N     read the words as lookups into a cache that keeps the N most recently\n"
    "              used words (1 to 10000000) and report its hit rate instead\n"
    "  Options take their value as --name VALUE or --name=VALUE; -- ends the options.\n";

// The options that take a value; another option is one more row here and a field in Options.
struct ValueOption {
    const char* name;
    std::string Options::*field;
};
const ValueOption kValueOptions[] = {
    {"--prefix", &Options::prefix},
    {"--dot", &Options::dotDirectory},
    {"--lru", &Options::lruBound},
};

const ValueOption* FindValueOption(const std::string& name) {
    for (const ValueOption& option : kValueOptions)
        if (name == option.name) return &option;
    return nullptr;
}

// Reads "--name VALUE" and "--name=VALUE"; "--" makes every later argument a file name.
bool ParseArguments(int argc, char** argv, Options& options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            options.files.push_back(argument);
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const ValueOption* option = FindValueOption(name);
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (option == nullptr) {
            std::cerr << "cache-demo: unknown option " << name << "\n";
            return false;
        } else if (equals != std::string::npos) {
            options.*option->field = argument.substr(equals + 1);
        } else if (i + 1 == argc) {
            std::cerr << "cache-demo: " << name << " needs a value\n";
            return false;
        } else {
            options.*option->field = argv[++i];
        }
    }
    if (options.files.empty()) options.files.push_back(CACHE_DEMO_SAMPLE);
    return true;
}

// Appends the whole content of the file (standard input for "-") to text. On failure, returns
// false with errno saying why; a directory is refused as EISDIR before anything is read.
bool ReadInput(const std::string& name, std::string& text) {
    const bool standardInput = name == "-";
    const int fd = standardInput ? STDIN_FILENO : open(name.c_str(), kOpenFlags);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = fstat(fd, &status) == 0;
    if (ok && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        ok = false;
    }
    char buffer[1 << 16];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    const int readError = errno;
    if (!standardInput) close(fd);
    errno = readError;
    return ok;
}

// Creates the directory and its missing parents, as mkdir -p does, then checks that a file
// can be made in it. On failure, the reason is left in errno.
bool PrepareDirectory(const std::string& directory) {
    for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
        const std::string part = directory.substr(0, end);
        struct stat status {};
        // Existing parts are left alone: mkdir on them may fail otherwise (a read-only mount).
        if (stat(part.c_str(), &status) != 0 && MakeDirectory(part.c_str()) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos) break;
    }
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0) return false;
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return access(directory.c_str(), kDirectoryAccess) == 0;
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

// ---- Words ----

// The length of the UTF-8 sequence that starts at text[i] and is well formed (no overlong form,
// no surrogate, nothing beyond U+10FFFF), or 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    const unsigned int lead = byte(0);
    std::size_t length = 0;
    unsigned int low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return length;
}

unsigned int CodePoint(const std::string& text, std::size_t i, std::size_t length) {
    unsigned int value = static_cast<unsigned char>(text[i]) & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
        value = value << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    return value;
}

// Non-ASCII characters that separate words as ASCII punctuation does: the Latin-1 signs and
// spaces, general punctuation (dashes, quotation marks, spaces), CJK punctuation, the BOM.
bool IsSeparator(unsigned int codePoint) {
    return codePoint <= 0xBF || codePoint == 0xD7 || codePoint == 0xF7 ||
           (codePoint >= 0x2000 && codePoint <= 0x206F) ||
           (codePoint >= 0x3000 && codePoint <= 0x303F) || codePoint == 0xFEFF;
}

// The number of bytes of the word character at text[i]: an ASCII letter or digit, a UTF-8
// encoded character that is not a separator, or an apostrophe (' or U+2019) between two word
// characters. 0 for anything else, so stray bytes of a binary file only separate words.
std::size_t WordCharacterAt(const std::string& text, std::size_t i, bool inWord) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        if (std::isalnum(c)) return 1;
        return c == '\'' && inWord && i + 1 < text.size() && WordCharacterAt(text, i + 1, false)
                   ? 1
                   : 0;
    }
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return 0;
    const unsigned int codePoint = CodePoint(text, i, length);
    if (codePoint == 0x2019)
        return inWord && i + length < text.size() && WordCharacterAt(text, i + length, false)
                   ? length
                   : 0;
    return IsSeparator(codePoint) ? 0 : length;
}

// The words of the text, ASCII letters folded to lower case, other bytes kept as they are.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    Progress progress("reading");
    for (std::size_t i = 0; i < text.size();) {
        progress.Update(i, text.size());
        const std::size_t length = WordCharacterAt(text, i, !word.empty());
        if (length == 1) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
        } else if (length > 1) {
            word.append(text, i, length);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
        i += length != 0 ? length : 1;
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The number of characters of a UTF-8 string (its bytes that do not continue a character).
std::size_t CharacterCount(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The word as a table shows it: at most `width` characters, a longer word cut with an ellipsis,
// padded with blanks to `width` characters when `pad` is set.
std::string Shown(const std::string& word, std::size_t width, bool pad = false) {
    std::string shown;
    std::size_t characters = 0;
    const bool cut = CharacterCount(word) > width;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(word[i]) & 0xC0) != 0x80;
        if (starts && cut && characters == width - 1) break;
        if (starts) ++characters;
        shown.push_back(word[i]);
    }
    if (cut) {
        shown += "\u2026";
        ++characters;
    }
    if (pad && characters < width) shown.append(width - characters, ' ');
    return shown;
}

// Widths of the printed tables, in characters.
constexpr std::size_t kWordColumn = 20;
constexpr std::size_t kListedWord = 40;

// ---- Indexing ----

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
            std::cerr << "cache-demo: " << name << " could not count \""
                      << Shown(words[i], kListedWord) << "\"\n";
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
        std::printf("  %2zu. %s %6ld\n", i + 1, Shown(top[i].word, kWordColumn, true).c_str(),
                    top[i].count);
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
        if (matches++ < 20)
            listing << "  " << Shown(key.data(), kListedWord) << " (" << count << ")\n";
    }
    // The scan's own rule: the stored beginnings of the prefix match as well.
    const std::string quoted = "\"" + Shown(prefix, kListedWord) + "\"";
    std::cout << "\nWords that begin with " << quoted << ", and stored words that " << quoted
              << " begins with (tree prefix scan): " << matches << "\n"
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
        const __int64 length = static_cast<__int64>(CharacterCount(word));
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
    for (std::string directory; std::getline(directories, directory, kPathListSeparator);)
        if (!directory.empty() &&
            access((directory + "/" + kDotProgram).c_str(), kProgramAccess) == 0)
            return true;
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

// ---- A bounded cache ----

constexpr unsigned long kLargestLruBound = 10000000;

// The bound of --lru: a decimal number from 1 to kLargestLruBound, else 0.
unsigned int ParseLruBound(const std::string& text) {
    if (text.empty() || text.size() > 8 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const unsigned long bound = std::stoul(text);
    return bound <= kLargestLruBound ? static_cast<unsigned int>(bound) : 0;
}

// Looks every word up in an evicting cache of `bound` words over the hash cache: a word found is
// a hit; a word missed is inserted, evicting the least recently used word when the cache is
// full. The hash table has room for one word more, which the insertion takes before the
// eviction frees one.
int PrintLruHitRate(const std::vector<std::string>& words, unsigned int bound) {
    CCacheStringHash storage(bound + 1);
    CEvictingStringCache cache(storage, bound, nullptr, nullptr);
    Progress progress("lookups");
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < words.size(); ++i) {
        progress.Update(i, words.size());
        void* value = nullptr;
        if (cache.Find(words[i].c_str(), value) == CL_SUCCESS) continue;
        const int rc = cache.Insert(const_cast<char*>(words[i].c_str()), nullptr, 1);
        if (rc != CL_SUCCESS) {
            std::cerr << "cache-demo: the cache of " << bound << " words could not take \""
                      << Shown(words[i], kListedWord) << "\" (code " << rc << ")\n";
            cache.DeleteAll(nullptr, CL_DeleteKeyString);
            return 1;
        }
    }
    const double elapsed = Milliseconds(Clock::now() - start);
    const std::set<std::string> distinct(words.begin(), words.end());
    const double lookups = static_cast<double>(words.size());
    std::printf("Lookups of %zu words (%zu distinct) in a cache of the %u most recently used:\n",
                words.size(), distinct.size(), bound);
    std::printf("  hits        %10llu  (hit rate %.1f%%)\n", cache.GetHits(),
                100.0 * static_cast<double>(cache.GetHits()) / lookups);
    std::printf("  misses      %10llu\n", cache.GetMisses());
    std::printf("  evictions   %10llu\n", cache.GetEvictions());
    // Every first sight of a word misses whatever the bound: the best rate any bound can give.
    std::printf("  a cache holding every word would hit %.1f%%; %.3f ms in all\n",
                100.0 * (lookups - static_cast<double>(distinct.size())) / lookups, elapsed);
    cache.DeleteAll(nullptr, CL_DeleteKeyString);
    return 0;
}

// The whole run; main only adds the last line of defence against an exception.
int Run(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    const unsigned int lruBound = ParseLruBound(options.lruBound);
    if (!options.lruBound.empty() && lruBound == 0) {
        std::cerr << "cache-demo: --lru needs a number of words from 1 to " << kLargestLruBound
                  << "\n";
        return 2;
    }
    // An unusable DOT directory is reported before the report rather than after it.
    if (!options.dotDirectory.empty() && !PrepareDirectory(options.dotDirectory)) {
        std::cerr << "cache-demo: cannot write a DOT file into " << options.dotDirectory << ": "
                  << std::strerror(errno) << "\n";
        return 1;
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

    if (lruBound != 0) {
        std::cout << "CacheLibrary " << CACHELIB_VERSION << " bounded cache\n";
        return PrintLruHitRate(words, lruBound);
    }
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

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "cache-demo: out of memory: %s\n", std::strerror(ENOMEM));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cache-demo: %s\n", error.what());
    }
    return 1;
}
