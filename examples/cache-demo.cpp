// SPDX-License-Identifier: MIT
/*
 * cache-demo: a word-frequency index built with every exported string cache, used only through
 * the CStringCache interface, then a prefix query on the tree, a timing table per strategy and
 * a word-length count in the integer caches. With --dot DIR it also exports the tree of the
 * first 31 distinct words as a Graphviz file (and an SVG beside it when dot is installed).
 * With --lru N it instead reads the text as lookups into an evicting cache of N words (under
 * the eviction policies --policy names, and within --max-bytes B bytes of words, a word
 * weighing its length plus one) and reports the hit rate that bound gives.
 * The input is read in chunks and every cache is fed as it comes, so memory grows with the
 * distinct words, never with the input's size; a word that spans two chunks is one word. The
 * vector strategy searches linearly: it is timed only while it stays cheap and is otherwise
 * skipped, with the report saying so. A long run shows its progress on standard error.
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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CL_Evicting.h"
#include "CL_Int64.h"
#include "CL_String.h"

// The few POSIX names this program uses, as the Windows C runtimes spell them: input read in
// binary mode, no X_OK for access (a directory that exists can be entered, a program that exists
// can be run), one-argument mkdir, PATH's own separator and program suffix, and the characters
// that end a directory in a program's path.
#if defined(_WIN32)
const int kOpenFlags = O_RDONLY | O_BINARY;
const int kDirectoryAccess = W_OK;
const int kProgramAccess = 0;
const char kPathListSeparator = ';';
const char kDotProgram[] = "dot.exe";
const char kDirectorySeparators[] = "/\\";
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
const char kDirectorySeparators[] = "/";
static int MakeDirectory(const char* path) {
    return mkdir(path, 0777);
}
#endif

namespace {

using CacheLibrary::EvictionPolicy;
using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::Int64::CCacheInt64Vect;
using CacheLibrary::Int64::CInt64Cache;
using CacheLibrary::String::CCacheStringHash;
using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::CCacheStringVect;
using CacheLibrary::String::CEvictingStringCache;
using CacheLibrary::String::CStringCache;
using Clock = std::chrono::steady_clock;

// An option's value as given; an option not given has none (an empty value is a given one).
struct Options {
    std::vector<std::string> files;
    std::optional<std::string> prefix;
    std::optional<std::string> dotDirectory;
    std::optional<std::string> lruBound;
    std::optional<std::string> policy;
    std::optional<std::string> maxBytes;
    bool help = false;
};

const char kUsage[] =
    "usage: cache-demo [--prefix P] [--dot DIR] [--lru N [--policy POLICY] [--max-bytes B]]\n"
    "                  [--] [FILE...]\n"
    "  Indexes the words of the files (standard input for '-'; with no file, the bundled\n"
    "  sample text: sample.txt beside the program, else examples/data/sample.txt of the source\n"
    "  tree it was built from) with each string cache and reports what it found. A word is a\n"
    "  run of letters, digits, apostrophes inside it and UTF-8 encoded characters; the Latin,\n"
    "  Greek, Cyrillic and Armenian capitals are lower-cased.\n"
    "  --prefix P  list the words beginning with P, lower-cased as words are (default: the;\n"
    "              an empty P lists every word)\n"
    "  --dot DIR   export the tree of the first 31 distinct words to DIR as a DOT file\n"
    "              (DIR and its missing parents are created)\n"
    "  --lru N     read the words as lookups into a cache that holds at most N words\n"
    "              (1 to 10000000) and report its hit rate instead\n"
    "  --policy P  how that cache chooses the word it evicts: lru (the least recently used,\n"
    "              the default), sieve, s3fifo, or all (the three side by side)\n"
    "  --max-bytes B  hold at most B bytes of words in that cache (1 to 10^15), a word\n"
    "              weighing its length plus one, and report the bytes held\n"
    "  Options take their value as --name VALUE or --name=VALUE; -- ends the options.\n";

// The options that take a value; another option is one more row here and a field in Options.
struct ValueOption {
    const char* name;
    std::optional<std::string> Options::*field;
};
const ValueOption kValueOptions[] = {
    {"--prefix", &Options::prefix},      {"--dot", &Options::dotDirectory},
    {"--lru", &Options::lruBound},       {"--policy", &Options::policy},
    {"--max-bytes", &Options::maxBytes},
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
            options.*option->field = std::string(argv[++i]);
        }
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The bundled sample text, used when no file is named: sample.txt in the directory of the
// program (where the build and an installation put it), else the source tree's copy named
// when the program was built. Empty, with the places tried in `tried`, when neither exists.
std::string FindSample(const char* program, std::string& tried) {
    const std::string path = program != nullptr ? program : "";
    const std::size_t slash = path.find_last_of(kDirectorySeparators);
    std::vector<std::string> places;
    if (slash != std::string::npos) places.push_back(path.substr(0, slash + 1) + "sample.txt");
    places.push_back(CACHE_DEMO_SAMPLE);
    for (const std::string& place : places) {
        if (IsRegularFile(place)) return place;
        tried += (tried.empty() ? "" : " nor ") + place;
    }
    return "";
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

double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Shows how far the reading has come, on standard error. On a terminal, a line rewritten in
// place once the run has lasted a second; elsewhere (a log, a pipe), a line every ten seconds
// while it runs and one at the end of a run that lasted a second or more, each with its time.
class Progress {
public:
    explicit Progress(const char* what)
        : m_what(what), m_start(Clock::now()), m_terminal(isatty(STDERR_FILENO) != 0) {}
    // `total` is the input's size in bytes, 0 when unknown (standard input).
    void Update(unsigned long long bytes, unsigned long long total, unsigned long long words) {
        const Clock::time_point now = Clock::now();
        if (now - m_start < std::chrono::seconds(1)) return;
        if (m_terminal ? now - m_shown < std::chrono::milliseconds(200)
                       : now - m_shown < std::chrono::seconds(10))
            return;
        m_shown = now;
        Print(bytes, total, words, m_terminal ? "\r" : "", m_terminal ? "" : "\n");
        m_pending = m_terminal;
    }
    void Finish(unsigned long long bytes, unsigned long long words) {
        if (Clock::now() - m_start < std::chrono::seconds(1)) return;
        Print(bytes, 0, words, m_pending ? "\r" : "", " (done)\n");
    }

private:
    void Print(unsigned long long bytes, unsigned long long total, unsigned long long words,
               const char* start, const char* end) {
        char percent[16] = "";
        if (total != 0)
            std::snprintf(percent, sizeof percent, " (%llu%%)",
                          std::min(100ull, bytes * 100 / total));
        std::fprintf(stderr, "%scache-demo: %s: %.1f MB%s, %llu words, %.1f s%s", start, m_what,
                     static_cast<double>(bytes) / 1e6, percent, words,
                     Milliseconds(Clock::now() - m_start) / 1000.0, end);
        std::fflush(stderr);
    }

    const char* m_what;
    Clock::time_point m_start;
    Clock::time_point m_shown{};
    bool m_terminal;
    bool m_pending = false;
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

void AppendUtf8(std::string& out, unsigned int codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
        return;
    }
    const std::size_t length = codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    const unsigned int lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out.push_back(static_cast<char>(lead[length] | codePoint >> (6 * (length - 1))));
    for (std::size_t k = length - 1; k-- > 0;)
        out.push_back(static_cast<char>(0x80 | ((codePoint >> (6 * k)) & 0x3F)));
}

// Capital letters and their lower case: a block of capitals moved by a fixed distance, a block
// where capital and small letter alternate (capital first), or a single capital.
struct CaseRange {
    unsigned int first, last;
    int distance;  // 0: alternating pairs
};
const CaseRange kCaseRanges[] = {
    {0x41, 0x5A, 32},
    {0xC0, 0xD6, 32},
    {0xD8, 0xDE, 32},  // Basic Latin, Latin-1
    {0x100, 0x12F, 0},
    {0x130, 0x130, 0x69 - 0x130},  // Latin Extended-A
    {0x132, 0x137, 0},
    {0x139, 0x148, 0},
    {0x14A, 0x177, 0},
    {0x178, 0x178, 0xFF - 0x178},
    {0x179, 0x17E, 0},
    {0x1CD, 0x1DC, 0},
    {0x1DE, 0x1EF, 0},
    {0x1F8, 0x21F, 0},  // Latin Extended-B
    {0x222, 0x233, 0},
    {0x246, 0x24F, 0},
    {0x386, 0x386, 0x3AC - 0x386},
    {0x388, 0x38A, 37},  // Greek
    {0x38C, 0x38C, 0x3CC - 0x38C},
    {0x38E, 0x38F, 63},
    {0x391, 0x3A1, 32},
    {0x3A3, 0x3AB, 32},
    {0x3D8, 0x3EF, 0},
    {0x400, 0x40F, 80},
    {0x410, 0x42F, 32},
    {0x460, 0x481, 0},  // Cyrillic
    {0x48A, 0x4BF, 0},
    {0x4C0, 0x4C0, 15},
    {0x4C1, 0x4CE, 0},
    {0x4D0, 0x52F, 0},
    {0x531, 0x556, 48},  // Armenian
    {0x1E00, 0x1E95, 0},
    {0x1E9E, 0x1E9E, 0xDF - 0x1E9E},  // Latin Additional
    {0x1EA0, 0x1EFF, 0},
    {0xFF21, 0xFF3A, 32},  // fullwidth Latin
};

// The lower case of a capital of the Latin, Greek, Cyrillic or Armenian alphabet; any other
// character is its own.
unsigned int LowerCase(unsigned int codePoint) {
    for (const CaseRange& range : kCaseRanges) {
        if (codePoint < range.first || codePoint > range.last) continue;
        if (range.distance != 0) return static_cast<unsigned int>(codePoint + range.distance);
        return (codePoint - range.first) % 2 == 0 ? codePoint + 1 : codePoint;
    }
    return codePoint;
}

// Non-ASCII characters that separate words as ASCII punctuation does: the Latin-1 signs and
// spaces, general punctuation (dashes, quotation marks, spaces), CJK punctuation, the BOM.
bool IsSeparator(unsigned int codePoint) {
    return codePoint <= 0xBF || codePoint == 0xD7 || codePoint == 0xF7 ||
           (codePoint >= 0x2000 && codePoint <= 0x206F) ||
           (codePoint >= 0x3000 && codePoint <= 0x303F) || codePoint == 0xFEFF;
}

bool IsAsciiAlphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The number of bytes of the word character at text[i]: an ASCII letter or digit, a UTF-8
// encoded character that is not a separator, or an apostrophe (' or U+2019) between two word
// characters. 0 for anything else, so stray bytes of a binary file only separate words.
std::size_t WordCharacterAt(const std::string& text, std::size_t i, bool inWord) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        if (IsAsciiAlphanumeric(c)) return 1;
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

// Cuts text that arrives in chunks into words, lower-cased. A character is judged only once
// the bytes it may depend on have arrived (an apostrophe looks at the character after it), so
// the last few bytes of a chunk wait for the next one, and a word cut by a chunk's end goes on
// in the next chunk. Memory: the longest word, plus those few bytes.
class WordSplitter {
public:
    // Takes the chunk and hands each word it completes to onWord; `last` ends the text.
    template <class OnWord>
    void Feed(const char* data, std::size_t size, bool last, OnWord&& onWord) {
        m_pending.append(data, size);
        std::size_t i = 0;
        for (; i < m_pending.size() && (last || m_pending.size() - i >= kLookAhead);) {
            const std::size_t length = WordCharacterAt(m_pending, i, !m_word.empty());
            if (length == 1) {
                m_word.push_back(
                    static_cast<char>(LowerCase(static_cast<unsigned char>(m_pending[i]))));
            } else if (length > 1) {
                AppendUtf8(m_word, LowerCase(CodePoint(m_pending, i, length)));
            } else if (!m_word.empty()) {
                onWord(m_word);
                m_word.clear();
            }
            i += length != 0 ? length : 1;
        }
        m_pending.erase(0, i);
        if (last && !m_word.empty()) {
            onWord(m_word);
            m_word.clear();
        }
    }

private:
    // The most bytes a character's judgement reads: a U+2019 apostrophe and the character after.
    static constexpr std::size_t kLookAhead = 3 + 4;
    std::string m_pending;
    std::string m_word;
};

// The word as a prefix query takes it: lower-cased as the words of the text are; a byte that
// starts no well-formed character stays as it is.
std::string FoldedPrefix(const std::string& prefix) {
    std::string folded;
    for (std::size_t i = 0; i < prefix.size();) {
        const unsigned char c = static_cast<unsigned char>(prefix[i]);
        const std::size_t length = c < 0x80 ? 1 : Utf8SequenceAt(prefix, i);
        if (length == 0) {
            folded.push_back(prefix[i++]);
            continue;
        }
        AppendUtf8(folded, LowerCase(length == 1 ? c : CodePoint(prefix, i, length)));
        i += length;
    }
    return folded;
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

// A value as a refusal line shows it: quoted, a long one cut as the tables cut words.
std::string Quoted(const std::string& value) {
    return "\"" + Shown(value, kListedWord) + "\"";
}

// Reads the files (standard input for "-") in chunks and hands their words, a batch per chunk,
// to onWords; a file's end also ends its last word. Shows progress on standard error. Returns
// the number of words read, or 0 after the line that says why there is nothing to report: a
// file that cannot be read (a directory is refused as EISDIR before anything is read), or an
// input without words.
template <class OnWords>
unsigned long long ReadWords(const std::vector<std::string>& files, OnWords&& onWords) {
    unsigned long long total = 0;
    for (const std::string& name : files) {
        struct stat status {};
        if (name != "-" && stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            total += static_cast<unsigned long long>(status.st_size);
    }
    Progress progress("reading");
    unsigned long long bytes = 0, count = 0;
    std::vector<std::string> batch;
    WordSplitter splitter;
    const auto keep = [&batch](const std::string& word) { batch.push_back(word); };
    std::vector<char> buffer(1 << 16);
    for (const std::string& name : files) {
        const bool standardInput = name == "-";
        const int fd = standardInput ? STDIN_FILENO : open(name.c_str(), kOpenFlags);
        bool ok = fd >= 0;
        struct stat status {};
        if (ok && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            ok = false;
        }
        for (bool ended = !ok; !ended;) {
            const ssize_t got = read(fd, buffer.data(), static_cast<unsigned int>(buffer.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                ok = false;
                break;
            }
            ended = got == 0;
            bytes += static_cast<unsigned long long>(got);
            batch.clear();
            splitter.Feed(buffer.data(), static_cast<std::size_t>(got), ended, keep);
            count += batch.size();
            if (!batch.empty()) onWords(batch);
            progress.Update(bytes, total, count);
        }
        const int readError = errno;
        if (fd >= 0 && !standardInput) close(fd);
        if (!ok) {
            std::cerr << "cache-demo: cannot read " << name << ": " << std::strerror(readError)
                      << "\n";
            return 0;
        }
    }
    progress.Finish(bytes, count);
    if (count == 0) std::cerr << "cache-demo: the input holds no words\n";
    return count;
}

// ---- Indexing ----

// Empties a string cache of key copies when the scope ends, whichever way it ends.
class EmptiedAtExit {
public:
    explicit EmptiedAtExit(CStringCache& cache) : m_cache(cache) {}
    EmptiedAtExit(const EmptiedAtExit&) = delete;
    EmptiedAtExit& operator=(const EmptiedAtExit&) = delete;
    ~EmptiedAtExit() { m_cache.DeleteAll(nullptr, CL_DeleteKeyString); }

private:
    CStringCache& m_cache;
};

// The most slots a growing table is given.
constexpr unsigned int kLargestTable = 1u << 31;

// A hash cache never grows by itself. Before an insertion would fill more than three quarters
// of the table (`full`: once the table refused a pair for lack of room), it is rehashed to twice
// its slots, at most `limit`. False when it did not grow.
bool Grow(CCacheStringHash& table, unsigned int limit, bool full) {
    const unsigned int capacity = table.Capacity();
    if (capacity >= limit || (!full && table.GetItemsCount() + 1 <= capacity / 4 * 3)) return false;
    const unsigned long long target = std::min<unsigned long long>(2ull * capacity + 1, limit);
    return table.Rehash(static_cast<unsigned int>(target)) == CL_SUCCESS &&
           table.Capacity() > capacity;
}

// Inserts a copy of the key into the cache, growing `table` (the cache itself, or the storage
// under it; null for none) as it fills.
template <class Value>
int InsertGrowing(CStringCache& cache, CCacheStringHash* table, unsigned int limit,
                  const std::string& word, Value value) {
    char* key = const_cast<char*>(word.c_str());  // only read: the cache copies it
    if (table != nullptr) Grow(*table, limit, false);
    int rc = cache.Insert(key, value, 1);
    while (rc == CL_OVERFLOW && table != nullptr && Grow(*table, limit, true))
        rc = cache.Insert(key, value, 1);
    return rc;
}

// Adds one to the count of a word. The interface has no update, so a count is moved by taking
// the pair out and putting it back; keys are copied by the cache (duplicating mode).
int CountWord(CStringCache& cache, CCacheStringHash* growable, const std::string& word) {
    long count = 0;
    if (cache.Find(word.c_str(), count) == CL_SUCCESS) {
        const int rc = cache.Delete(const_cast<char*>(word.c_str()), count, CL_DeleteKeyString);
        if (rc != CL_SUCCESS) return rc;
    }
    return InsertGrowing(cache, growable, kLargestTable, word, count + 1);
}

// The vector strategy finds a word by a linear search, so a word costs it time in proportion to
// the distinct words held: it is fed only while it holds at most this many, and while its
// searches have passed fewer records than the second figure (a text of few distinct words can
// still be long), and is otherwise left out of the report.
constexpr unsigned int kVectorDistinctWords = 5000;
constexpr unsigned long long kVectorRecordsSearched = 1000000000ull;

// One strategy of the index, the time it spent on the words so far, and why it stopped being
// fed.
struct Strategy {
    const char* name;
    CStringCache& cache;
    CCacheStringHash* growable;
    double buildMs;
    double lookupMs;
    std::string skipped;  // empty while it is fed
};

// Counts each word of the batch, then looks each one up again.
void IndexBatch(Strategy& strategy, const std::vector<std::string>& words) {
    const Clock::time_point start = Clock::now();
    for (const std::string& word : words)
        if (CountWord(strategy.cache, strategy.growable, word) != CL_SUCCESS)
            std::cerr << "cache-demo: " << strategy.name << " could not count \""
                      << Shown(word, kListedWord) << "\"\n";
    const Clock::time_point built = Clock::now();
    long count = 0;
    for (const std::string& word : words) strategy.cache.Find(word.c_str(), count);
    strategy.buildMs += Milliseconds(built - start);
    strategy.lookupMs += Milliseconds(Clock::now() - built);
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

void PrintTimings(const std::vector<Strategy>& strategies, unsigned long long words) {
    std::cout << "\nBuild and lookup time per strategy (" << words << " words):\n";
    std::printf("  %-20s %12s %12s %10s\n", "strategy", "build ms", "lookup ms", "distinct");
    for (const Strategy& s : strategies) {
        if (!s.skipped.empty())
            std::printf("  %-20s skipped: %s\n", s.name, s.skipped.c_str());
        else
            std::printf("  %-20s %12.3f %12.3f %10u\n", s.name, s.buildMs, s.lookupMs,
                        s.cache.GetItemsCount());
    }
}

// Adds one to the count of words of this many characters, through the cache's interface.
void CountLength(CInt64Cache& cache, const std::string& word) {
    const __int64 length = static_cast<__int64>(CharacterCount(word));
    long count = 0;
    if (cache.Find(length, count) == CL_SUCCESS) cache.Delete(length, count);
    cache.Insert(length, count + 1);
}

std::vector<std::pair<__int64, long>> ReadLengths(CInt64Cache& cache) {
    std::vector<std::pair<__int64, long>> lengths;
    void* iterator = nullptr;
    long count = 0;
    __int64 length = 0;
    for (int rc = cache.GetFirst(iterator, count, &length); rc == CL_SUCCESS;
         rc = cache.GetNext(iterator, count, &length))
        lengths.emplace_back(length, count);
    std::sort(lengths.begin(), lengths.end());
    return lengths;
}

void PrintLengths(CInt64Cache& hash, CInt64Cache& vect) {
    const auto byHash = ReadLengths(hash);
    const auto byVect = ReadLengths(vect);
    std::cout << "\nWords by length (CCacheInt64Hash; CCacheInt64Vect "
              << (byHash == byVect ? "agrees" : "DISAGREES") << "):\n";
    for (const auto& entry : byHash)
        std::printf("  %3lld %-8s %6ld\n", static_cast<long long>(entry.first),
                    entry.first == 1 ? "letter:" : "letters:", entry.second);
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

// The tree of the first distinct words of the text (at most kDrawnWords), in the order met.
constexpr std::size_t kDrawnWords = 31;
int ExportTree(const std::vector<std::string>& firstWords, std::string directory) {
    CCacheStringRBTree tree;
    tree.SetDrawSentinel(false);  // the leaves' links to the sentinel only clutter a picture
    for (const std::string& word : firstWords) tree.Insert(const_cast<char*>(word.c_str()), 1L, 1);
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

constexpr unsigned long long kLargestMaxBytes = 1000000000000000ull;

// The bound of --max-bytes: a decimal number from 1 to kLargestMaxBytes, else 0.
unsigned long long ParseMaxBytes(const std::string& text) {
    if (text.empty() || text.size() > 16 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const unsigned long long bytes = std::stoull(text);
    return bytes <= kLargestMaxBytes ? bytes : 0;
}

// What a word weighs under --max-bytes: its length and its NUL.
unsigned long long WordBytes(const char* word, void*) {
    return std::strlen(word) + 1;
}

// The eviction policies by the names --policy takes, in the order "all" reports them.
struct PolicyName {
    const char* name;
    EvictionPolicy policy;
};
const PolicyName kPolicies[] = {
    {"lru", EvictionPolicy::Lru},
    {"sieve", EvictionPolicy::Sieve},
    {"s3fifo", EvictionPolicy::S3Fifo},
};

// The policies a --policy value names ("all": every one); empty for an unknown value.
std::vector<PolicyName> ParsePolicies(const std::string& text) {
    std::vector<PolicyName> chosen;
    for (const PolicyName& policy : kPolicies)
        if (text == "all" || text == policy.name) chosen.push_back(policy);
    return chosen;
}

// One evicting cache of the bound (and of maxBytes bytes of words, unless 0) over a hash cache
// of its own. The storage starts small and grows with the words it holds (see Grow), up to
// room for twice the bound, so memory follows the words of the input rather than the bound.
struct BoundedRun {
    BoundedRun(const PolicyName& policy, unsigned int bound, unsigned long long maxBytes)
        : name(policy.name),
          storage(std::min(1024u, 2 * bound + 1)),
          cache(storage, bound, nullptr, nullptr, policy.policy),
          slots(static_cast<unsigned int>(
              std::min<unsigned long long>(2ull * bound + 1, kLargestTable))),
          maxBytes(maxBytes) {
        if (maxBytes != 0) failure = cache.SetMaxWeight(maxBytes, WordBytes);
    }

    // A word found is a hit; a word missed is inserted, which evicts words when the cache is
    // full (a word heavier than the whole byte bound is never stored). The first failure stops
    // the run.
    void Lookup(const std::string& word) {
        if (failure != CL_SUCCESS) return;
        void* value = nullptr;
        if (cache.Find(word.c_str(), value) == CL_SUCCESS) return;
        if (maxBytes != 0 && word.size() >= maxBytes) return;
        failure = InsertGrowing(cache, &storage, slots, word, static_cast<void*>(nullptr));
        if (failure != CL_SUCCESS) failedWord = word;
    }

    const char* name;
    CCacheStringHash storage;
    CEvictingStringCache cache;  // its destructor releases its key copies
    unsigned int slots;
    unsigned long long maxBytes;
    double ms = 0;
    int failure = CL_SUCCESS;
    std::string failedWord;
};

// Reads every word as a lookup into one evicting cache of `bound` words per policy, and
// reports the hit rate of each, side by side when there are several.
int PrintBoundedHitRates(const std::vector<std::string>& files,
                         const std::vector<PolicyName>& policies, unsigned int bound,
                         unsigned long long maxBytes) {
    std::vector<std::unique_ptr<BoundedRun>> runs;
    for (const PolicyName& policy : policies)
        runs.push_back(std::make_unique<BoundedRun>(policy, bound, maxBytes));
    CCacheStringHash seen(1024);  // the distinct words, for the best rate any bound can give
    EmptiedAtExit emptySeen(seen);
    const unsigned long long lookups = ReadWords(files, [&](const std::vector<std::string>& words) {
        for (const std::string& word : words) {
            void* value = nullptr;
            if (seen.Find(word.c_str(), value) != CL_SUCCESS)
                InsertGrowing(seen, &seen, kLargestTable, word, value);
        }
        for (const std::unique_ptr<BoundedRun>& run : runs) {
            const Clock::time_point start = Clock::now();
            for (const std::string& word : words) run->Lookup(word);
            run->ms += Milliseconds(Clock::now() - start);
        }
    });
    if (lookups == 0) return 1;
    for (const std::unique_ptr<BoundedRun>& run : runs) {
        if (run->failure == CL_SUCCESS) continue;
        std::cerr << "cache-demo: the " << run->name << " cache of " << bound
                  << " words could not take \"" << Shown(run->failedWord, kListedWord)
                  << "\" (code " << run->failure << ")\n";
        return 1;
    }
    const double total = static_cast<double>(lookups);
    const auto rate = [total](unsigned long long hits) {
        return 100.0 * static_cast<double>(hits) / total;
    };
    std::cout << "CacheLibrary " << CACHELIB_VERSION << " bounded cache\n";
    // " and 4096 bytes" after the bound when the bytes are bounded too.
    char bytesBound[48] = "";
    if (maxBytes != 0) std::snprintf(bytesBound, sizeof bytesBound, " and %llu bytes", maxBytes);
    if (runs.size() == 1) {
        BoundedRun& run = *runs.front();
        std::printf("Lookups of %llu words (%u distinct) in a cache of %u words%s, policy %s:\n",
                    lookups, seen.GetItemsCount(), bound, bytesBound, run.name);
        std::printf("  hits        %10llu  (hit rate %.1f%%)\n", run.cache.GetHits(),
                    rate(run.cache.GetHits()));
        std::printf("  misses      %10llu\n", run.cache.GetMisses());
        std::printf("  evictions   %10llu\n", run.cache.GetEvictions());
        if (maxBytes != 0)
            std::printf("  bytes held  %10llu  (in %u words)\n", run.cache.GetWeight(),
                        run.cache.GetItemsCount());
    } else {
        std::printf("Lookups of %llu words (%u distinct) in a cache of %u words%s, by policy:\n",
                    lookups, seen.GetItemsCount(), bound, bytesBound);
        std::printf("  %-8s %10s %9s %10s %10s %12s%s\n", "policy", "hits", "hit rate", "misses",
                    "evictions", "ms", maxBytes != 0 ? "   bytes held" : "");
        for (const std::unique_ptr<BoundedRun>& run : runs) {
            std::printf("  %-8s %10llu %8.1f%% %10llu %10llu %12.3f", run->name,
                        run->cache.GetHits(), rate(run->cache.GetHits()), run->cache.GetMisses(),
                        run->cache.GetEvictions(), run->ms);
            if (maxBytes != 0) std::printf(" %12llu", run->cache.GetWeight());
            std::printf("\n");
        }
    }
    // Every first sight of a word misses whatever the bound: the best rate any bound can give.
    std::printf("  a cache holding every word would hit %.1f%%",
                rate(lookups - seen.GetItemsCount()));
    if (runs.size() == 1) std::printf("; %.3f ms in all", runs.front()->ms);
    std::printf("\n");
    return 0;
}

// ---- The run ----

// The word index: every word counted in each string cache as it is read, and in the integer
// caches by its length; then the report.
int PrintIndex(const std::vector<std::string>& files, const std::string& prefix,
               const std::optional<std::string>& dotDirectory) {
    CCacheStringHash hash(1024);
    CCacheStringVect vect;
    CCacheStringRBTree tree;
    EmptiedAtExit emptyHash(hash), emptyVect(vect), emptyTree(tree);
    std::vector<Strategy> strategies = {{"CCacheStringHash", hash, &hash, 0, 0, ""},
                                        {"CCacheStringVect", vect, nullptr, 0, 0, ""},
                                        {"CCacheStringRBTree", tree, nullptr, 0, 0, ""}};
    Strategy& vector = strategies[1];
    CCacheInt64Hash lengthHash;
    CCacheInt64Vect lengthVect;
    unsigned long long vectorSearched = 0;
    std::size_t longestWord = 0;
    std::vector<std::string> firstWords;
    const unsigned long long total = ReadWords(files, [&](const std::vector<std::string>& words) {
        for (const std::string& word : words) {
            longestWord = std::max(longestWord, word.size());
            if (firstWords.size() < kDrawnWords &&
                std::find(firstWords.begin(), firstWords.end(), word) == firstWords.end())
                firstWords.push_back(word);
            CountLength(lengthHash, word);
            CountLength(lengthVect, word);
        }
        for (Strategy& strategy : strategies) {
            if (&strategy == &vector && vector.skipped.empty()) {
                vectorSearched +=
                    static_cast<unsigned long long>(vect.GetItemsCount()) * words.size();
                if (hash.GetItemsCount() > kVectorDistinctWords)
                    vector.skipped = "more than " + std::to_string(kVectorDistinctWords) +
                                     " distinct words (a linear search per word)";
                else if (vectorSearched > kVectorRecordsSearched)
                    vector.skipped = "its linear searches passed " +
                                     std::to_string(kVectorRecordsSearched) + " records";
                if (!vector.skipped.empty()) vect.DeleteAll(nullptr, CL_DeleteKeyString);
            }
            if (strategy.skipped.empty()) IndexBatch(strategy, words);
        }
    });
    if (total == 0) return 1;
    std::cout << "CacheLibrary " << CACHELIB_VERSION << " word index\n";
    const std::vector<WordCount> index = ReadIndex(tree, longestWord);
    std::cout << "Total words: " << total << "\nDistinct words: " << index.size() << "\n";
    PrintTopWords(index);
    PrintPrefixQuery(tree, prefix, longestWord);
    PrintTimings(strategies, total);
    PrintLengths(lengthHash, lengthVect);
    return dotDirectory ? ExportTree(firstWords, *dotDirectory) : 0;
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
    // A value the program cannot use is refused, shown as it was given.
    unsigned int lruBound = 0;
    if (options.lruBound && (lruBound = ParseLruBound(*options.lruBound)) == 0) {
        std::cerr << "cache-demo: --lru needs a number of words from 1 to " << kLargestLruBound
                  << ", not " << Quoted(*options.lruBound) << "\n";
        return 2;
    }
    std::vector<PolicyName> policies = ParsePolicies(options.policy.value_or("lru"));
    if (policies.empty()) {
        std::cerr << "cache-demo: --policy needs lru, sieve, s3fifo or all, not "
                  << Quoted(*options.policy) << "\n";
        return 2;
    }
    unsigned long long maxBytes = 0;
    if (options.maxBytes && (maxBytes = ParseMaxBytes(*options.maxBytes)) == 0) {
        std::cerr << "cache-demo: --max-bytes needs a number of bytes from 1 to "
                  << kLargestMaxBytes << ", not " << Quoted(*options.maxBytes) << "\n";
        return 2;
    }
    if (options.maxBytes && !options.lruBound) {
        std::cerr << "cache-demo: --max-bytes bounds the cache of --lru N; give the bound N too\n";
        return 2;
    }
    if (options.policy && !options.lruBound) {
        std::cerr << "cache-demo: --policy chooses the policy of --lru N; give the bound N too\n";
        return 2;
    }
    if (options.dotDirectory && options.dotDirectory->empty()) {
        std::cerr << "cache-demo: --dot needs a directory, not \"\"\n";
        return 2;
    }
    // An unusable DOT directory is reported before the report rather than after it.
    if (options.dotDirectory && !PrepareDirectory(*options.dotDirectory)) {
        std::cerr << "cache-demo: cannot write a DOT file into " << *options.dotDirectory << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    if (options.files.empty()) {
        std::string tried;
        const std::string sample = FindSample(argc > 0 ? argv[0] : nullptr, tried);
        if (sample.empty()) {
            std::cerr << "cache-demo: no file given, and the sample text is neither " << tried
                      << "\n";
            return 1;
        }
        std::cerr << "cache-demo: no file given: reading the sample text " << sample << "\n";
        options.files.push_back(sample);
    }
    if (lruBound != 0) return PrintBoundedHitRates(options.files, policies, lruBound, maxBytes);
    return PrintIndex(options.files, FoldedPrefix(options.prefix.value_or("the")),
                      options.dotDirectory);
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
