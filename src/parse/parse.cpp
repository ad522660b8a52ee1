#include "parse/parse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "base/pool.h"
#include "base/utf8.h"
#include "parse/grammar.h"
#include "parse/memory.h"
#include "parse/python.h"
#include "parse/typescript.h"


namespace kestro::parse {
namespace {

// Freeing runs in destructors, where no allocation of the runtime may throw.
// While an exception unwinds, nothing is freed: the parse's memory::Scope
// is about to give its whole region back, and freeing a tree piece by piece
// needs memory that a std::bad_alloc has just shown is not there.
struct ParserDeleter {
    void operator()(TSParser* p) const {
        if (std::uncaught_exceptions() > 0) return;
        memory::NoThrow quiet;
        ts_parser_delete(p);
    }
};
struct TreeDeleter {
    void operator()(TSTree* t) const {
        if (std::uncaught_exceptions() > 0) return;
        memory::NoThrow quiet;
        ts_tree_delete(t);
    }
};

struct Grammar {
    const TSLanguage* language;
    const char* context;
    const char* no_tree;
};

Grammar grammar_of(Language lang) {
    if (lang == Language::Python)
        return {python_grammar(), "loading python grammar",
                "tree-sitter failed to parse python source"};
    return {tsx_grammar(), "loading typescript grammar",
            "tree-sitter failed to parse typescript source"};
}

Grammar typescript_dialect() {
    return {typescript_grammar(), "loading typescript grammar",
            "tree-sitter failed to parse typescript source"};
}

// tree-sitter's error recovery can take time quadratic in the number of
// broken lines that it folds into one error node; a file of a few hundred
// kilobytes with an error on every line would keep a worker busy for hours.
// Well-formed code (and legacy Python 2 code) parses at megabytes per second,
// so a parse that outlives this allowance is given up and the file fails
// instead of hanging the call. The allowance is CPU time of the parsing
// thread, so that a busy machine does not make a sound file fail.
std::chrono::milliseconds time_allowed(std::size_t bytes) {
    return std::chrono::milliseconds(10'000 + bytes / 100);  // 10 s + 10 s per MB
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

struct Deadline {
    std::chrono::nanoseconds at;
    unsigned calls = 0;
    bool passed = false;
};

// Called by the parser every hundred or so steps; the clock is read on a
// fraction of the calls only. A parse that ran short of memory is cancelled
// at once: the reserve that let it go on is meant for getting out.
bool past_deadline(TSParseState* state) {
    if (memory::starved()) return true;
    auto* deadline = static_cast<Deadline*>(state->payload);
    if (++deadline->calls % 16 != 0) return false;
    if (thread_cpu_time() < deadline->at) return false;
    deadline->passed = true;
    return true;
}

const char* read_source(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
    auto* source = static_cast<std::string_view*>(payload);
    if (byte >= source->size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<uint32_t>(source->size() - byte);
    return source->data() + byte;
}

using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;

Error out_of_memory(std::string_view path, const Grammar& grammar) {
    return Error::out_of_memory(std::string(path) + ": Cannot allocate memory (os error 12)")
        .context(grammar.no_tree);
}

// Sets the grammar as the parser's language, after checking its ABI version.
Result<void> load(TSParser* parser, const Grammar& grammar) {
    uint32_t version = ts_language_abi_version(grammar.language);
    if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION ||
        version > TREE_SITTER_LANGUAGE_VERSION) {
        return fail(Error("Incompatible language version " + std::to_string(version) +
                          ". Expected minimum " +
                          std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) +
                          ", maximum " + std::to_string(TREE_SITTER_LANGUAGE_VERSION))
                        .context(grammar.context));
    }
    ts_parser_set_language(parser, grammar.language);
    return {};
}

// A whole parse of the source with the loaded grammar, under the time
// allowance. A parse cancelled for memory leaves the parser whole; one that
// the allocator had to throw out of may not be, and is not touched again:
// its memory goes with the memory::Scope.
Result<TreePtr> parse_tree(ParserPtr& parser, const Grammar& grammar, std::string_view path,
                           std::string_view source) {
    TSInput input{&source, read_source, TSInputEncodingUTF8, nullptr};
    std::chrono::milliseconds allowed = time_allowed(source.size());
    Deadline deadline{thread_cpu_time() + allowed};
    TSParseOptions options{&deadline, past_deadline};
    memory::clear_starved();
    TreePtr tree;
    try {
        tree.reset(ts_parser_parse_with_options(parser.get(), nullptr, input, options));
    } catch (const std::bad_alloc&) {
        static_cast<void>(parser.release());
        return fail(out_of_memory(path, grammar));
    }
    if (!tree && memory::starved()) return fail(out_of_memory(path, grammar));
    if (!tree && deadline.passed) {
        return fail(Error(std::string(path) + ": gave up after " +
                          std::to_string(allowed.count() / 1000) + " s")
                        .context(grammar.no_tree));
    }
    if (!tree) return fail(grammar.no_tree);
    return tree;
}

// Of the TypeScript extensions only .tsx may hold JSX.
bool is_tsx_path(std::string_view path) {
    std::size_t dot = path.rfind('.');
    return dot != std::string_view::npos && path.substr(dot + 1) == "tsx";
}

// Calls f on every node of the tree in pre-order; f returns whether to
// descend into the node. The cursor's own stack keeps deep trees off the
// thread's.
template <class F>
void walk_tree(TSNode root, F&& f) {
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    std::size_t depth = 0;
    for (;;) {
        if (f(ts_tree_cursor_current_node(&cursor)) && ts_tree_cursor_goto_first_child(&cursor)) {
            ++depth;
            continue;
        }
        while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&cursor)) {
            ts_tree_cursor_goto_parent(&cursor);
            --depth;
        }
        if (depth == 0) break;
    }
    ts_tree_cursor_delete(&cursor);
}

// Whether the tree holds an error and, next to or inside it, a JSX node. A
// misread leaves its JSX in the broken part of the tree, so only the nodes
// that hold an error are entered: a file with a small error elsewhere is not
// walked whole.
bool misread_as_jsx(const TSTree* tree) {
    TSNode root = ts_tree_root_node(tree);
    if (!ts_node_has_error(root)) return false;
    bool jsx = false;
    walk_tree(root, [&](TSNode node) {
        if (std::string_view(ts_node_type(node)).starts_with("jsx_")) jsx = true;
        return !jsx && ts_node_has_error(node);
    });
    return jsx;
}

// The bytes of the source that a tree holds in error nodes. A missing node
// (a token the parser made up) spans no bytes and counts as one.
std::size_t error_weight(const TSTree* tree) {
    std::size_t weight = 0;
    walk_tree(ts_tree_root_node(tree), [&](TSNode node) {
        if (ts_node_is_error(node)) {
            weight += ts_node_end_byte(node) - ts_node_start_byte(node);
            return false;
        }
        if (ts_node_is_missing(node)) {
            weight += 1;
            return false;
        }
        return ts_node_has_error(node);
    });
    return weight;
}

}  // namespace

Error oversized_source(std::string_view path, Language lang) {
    return Error(std::string(path) + ": larger than 4 GiB").context(grammar_of(lang).no_tree);
}

namespace {

Result<CodeGraph> parse_file_in(std::string_view path, std::string_view source, Language lang) {
    std::string module = module_path(path);

    ParserPtr parser(ts_parser_new());
    Grammar grammar = grammar_of(lang);
    if (Result<void> loaded = load(parser.get(), grammar); !loaded)
        return fail(std::move(loaded.error()));

    if (source.size() > kMaxSourceBytes) return fail(oversized_source(path, lang));
    Result<TreePtr> tree = parse_tree(parser, grammar, path, source);
    if (!tree) return fail(std::move(tree.error()));

    auto extract = [&](const TSTree* from) {
        CodeGraph graph;
        std::vector<Member> module_members;
        TSNode root = ts_tree_root_node(from);
        if (lang == Language::Python)
            python::collect(root, source, module, std::nullopt, graph, module_members);
        else
            typescript::collect(root, source, module, graph, true, false, module_members);
        push_module_box(module, std::move(module_members), lang, graph);
        return graph;
    };
    CodeGraph graph = extract(tree->get());

    // The TSX grammar reads an angle-bracket type assertion of a .ts file as
    // JSX, and its error recovery can then swallow the rest of the file.
    // Such a file holds no JSX, so a JSX node in a broken tree means the file
    // is read again with the TypeScript dialect. Not every .ts file is better
    // off that way (a template literal with escaped backticks, for one), so
    // the tree with less of the source in error is kept, TSX on a tie. The
    // TSX tree is gone before the second parse: only one tree of a large
    // file is alive at a time.
    if (lang == Language::TypeScript && !is_tsx_path(path) && misread_as_jsx(tree->get())) {
        std::size_t tsx_weight = error_weight(tree->get());
        tree->reset();
        Grammar dialect = typescript_dialect();
        if (Result<void> loaded = load(parser.get(), dialect); !loaded)
            return fail(std::move(loaded.error()));
        // A dialect parse that gives up leaves TSX's graph; one that runs
        // short of memory fails the file, which could have gone either way.
        Result<TreePtr> other = parse_tree(parser, dialect, path, source);
        if (!other && other.error().is_out_of_memory()) return fail(std::move(other.error()));
        if (other && error_weight(other->get()) < tsx_weight) graph = extract(other->get());
    }

    for (Import& imp : graph.imports) imp.from = std::string(path);
    return graph;
}

}  // namespace

Result<CodeGraph> parse_file(std::string_view path, std::string_view source) {
    std::optional<Language> lang = language_from_path(path);
    if (!lang) return CodeGraph{};
    // Memory may run out in the runtime (its allocator throws only as a last
    // resort) or in the extraction; either way the file fails, and nothing
    // of the parse is kept.
    try {
        memory::Scope scope;
        return parse_file_in(path, source, *lang);
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory(path, grammar_of(*lang)));
    }
}

Result<CodeGraph> parse_files(const FileSet& files) {
    return detail::parse_files_with(files, parse_file);
}

std::vector<std::size_t> schedule_order(const FileSet& files) {
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return files[a].contents.size() > files[b].contents.size();
    });
    return order;
}

Result<CodeGraph> detail::parse_files_with(const FileSet& files, FileParser parse_one) {
    std::vector<std::optional<CodeGraph>> graphs(files.size());
    std::mutex slot_lock;
    std::optional<Error> slot;
    // Files that ran out of memory while others were being parsed next to
    // them, to be parsed again alone; guarded by slot_lock.
    std::vector<std::size_t> crowded;
    std::atomic<std::size_t> running{0}, started{0};

    std::vector<std::size_t> order = schedule_order(files);
    pool::for_each(files.size(), [&](std::size_t k) {
        std::size_t i = order[k];
        const std::size_t beside = running.fetch_add(1);
        const std::size_t before = started.fetch_add(1);
        Result<CodeGraph> result = parse_one(files[i].relative_path, files[i].contents);
        const bool alone = beside == 0 && started.load() == before + 1;
        running.fetch_sub(1);
        if (result) {
            graphs[i] = std::move(*result);
            return true;
        }
        if (result.error().is_out_of_memory() && !alone) {
            std::lock_guard<std::mutex> lock(slot_lock);
            crowded.push_back(i);
            return true;
        }
        std::unique_lock<std::mutex> lock(slot_lock, std::try_to_lock);
        if (lock.owns_lock() && !slot) slot = std::move(result.error());
        return false;
    });

    if (slot) return fail(std::move(*slot));
    // With the memory of the other parses given back, a file gets what one
    // worker would have had; only if that is not enough does the call fail.
    std::sort(crowded.begin(), crowded.end());
    if (!crowded.empty()) memory::release_caches();
    for (std::size_t i : crowded) {
        Result<CodeGraph> result = parse_one(files[i].relative_path, files[i].contents);
        if (!result) return fail(std::move(result.error()));
        graphs[i] = std::move(*result);
    }
    CodeGraph merged;
    for (std::optional<CodeGraph>& g : graphs) {
        // A file that never ran can only be missing after a failure.
        if (g) merged.merge(std::move(*g));
    }
    merged.normalize();
    return merged;
}

void push_module_box(const std::string& module, std::vector<Member>&& members, Language lang,
                     CodeGraph& graph) {
    if (members.empty()) return;
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.name < b.name; });
    std::size_t dot = module.rfind('.');
    Class box;
    box.name = dot == std::string::npos ? module : module.substr(dot + 1);
    box.qualified = module;
    box.module = module;
    box.annotation = "module";
    box.members = std::move(members);
    box.lang = lang;
    graph.classes.push_back(std::move(box));
}

std::string module_path(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
    for (char& c : out)
        if (c == '/' || c == '\\') c = '.';
    constexpr std::string_view init = ".__init__";
    if (out.size() >= init.size() && std::string_view(out).substr(out.size() - init.size()) == init)
        out.resize(out.size() - init.size());
    return out;
}

std::string collapse_whitespace(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    std::size_t pos = 0;
    bool pending_blank = false;
    while (pos < input.size()) {
        std::size_t start = pos;
        char32_t c = utf8::next(input, pos);
        if (utf8::is_whitespace(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(input.substr(start, pos - start));
    }
    return out;
}

std::string clean_type(std::string_view input) { return cut_type(clean_type_whole(input)); }

std::string clean_type_whole(std::string_view input) {
    // 1. Whitespace runs collapse to one blank; the ends are trimmed.
    std::string joined = collapse_whitespace(input);
    // 2-5. "[]" and "=>" survive; other brackets become '~'; some
    // punctuation is deleted.
    std::string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        char c = joined[i];
        if (c == '[' && i + 1 < joined.size() && joined[i + 1] == ']') {
            out += "[]";
            ++i;
            continue;
        }
        if (c == '=' && i + 1 < joined.size() && joined[i + 1] == '>') {
            out += "=>";
            ++i;
            continue;
        }
        switch (c) {
            case '<': case '>': case '[': case ']': out += '~'; break;
            case '(': case ')': case '"': case '\'': case ';': case '`': case '{': case '}': break;
            default: out += c;
        }
    }
    return out;
}

std::string cut_type(std::string out) {
    // 6. At most 40 scalar values.
    if (utf8::length(out) > 40) {
        std::size_t pos = 0;
        for (int n = 0; n < 39; ++n) utf8::next(out, pos);
        out.resize(pos);
        out += "\u2026";
    }
    return out;
}

std::string text(TSNode node, std::string_view source) {
    uint32_t start = ts_node_start_byte(node);
    uint32_t end = ts_node_end_byte(node);
    if (start > source.size()) start = static_cast<uint32_t>(source.size());
    if (end > source.size()) end = static_cast<uint32_t>(source.size());
    if (end < start) end = start;
    return std::string(source.substr(start, end - start));
}

bool is_comment(TSNode node) {
    std::string_view kind = ts_node_type(node);
    return kind == "comment" || kind == "html_comment";
}

TSNode callee_name(TSNode node, std::string_view call_kind, std::string_view member_kind,
                   std::string_view member_field) {
    auto child = [](TSNode of, std::string_view name) {
        return ts_node_child_by_field_name(of, name.data(), static_cast<uint32_t>(name.size()));
    };
    TSNode named = node;
    bool called = false;
    while (ts_node_type(named) == call_kind) {
        TSNode function = child(named, "function");
        if (ts_node_is_null(function)) break;
        named = function;
        called = true;
    }
    if (called && ts_node_type(named) == member_kind) {
        TSNode member = child(named, member_field);
        if (!ts_node_is_null(member)) named = member;
    }
    return named;
}

std::string type_source(TSNode node, std::string_view source) {
    std::string whole = text(node, source);
    // Every comment opens with '#' (Python), '/' or "<!--" (TypeScript): a
    // text without them holds none, and most type texts are spared the walk.
    if (whole.find_first_of("#/") == std::string::npos && whole.find("<!--") == std::string::npos)
        return whole;
    std::string out;
    out.reserve(whole.size());
    const std::size_t base = ts_node_start_byte(node);
    std::size_t copied = 0;  // bytes of `whole` dealt with
    walk_tree(node, [&](TSNode inner) {
        if (!is_comment(inner)) return true;
        std::size_t start = std::min<std::size_t>(ts_node_start_byte(inner) - base, whole.size());
        std::size_t end = std::min<std::size_t>(ts_node_end_byte(inner) - base, whole.size());
        if (start > copied) out.append(whole, copied, start - copied);
        copied = std::max(copied, end);
        return false;
    });
    if (copied < whole.size()) out.append(whole, copied, std::string::npos);
    return out;
}

}  // namespace kestro::parse
