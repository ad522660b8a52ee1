// The parse frame: a file set becomes one normalised code graph, parsed in
// parallel; plus the text helpers both extractors share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

#include <tree_sitter/api.h>

namespace kestro::parse {

// Parses every file on the worker pool and returns the merged, normalised
// graph, or the error of one failing file.
Result<CodeGraph> parse_files(const FileSet& files);

namespace detail {
// parse_files with another per-file step, so that tests can make files fail.
using FileParser = Result<CodeGraph> (*)(std::string_view path, std::string_view source);
Result<CodeGraph> parse_files_with(const FileSet& files, FileParser parse_one);
}  // namespace detail

// The order in which a file set is handed to the workers: largest files
// first, so that no big file starts last and leaves the other workers idle.
std::vector<std::size_t> schedule_order(const FileSet& files);

// Byte offsets in the tree are 32-bit: longer sources are refused.
constexpr std::uint64_t kMaxSourceBytes = UINT32_MAX;

// The refusal of a source longer than kMaxSourceBytes.
Error oversized_source(std::string_view path, Language lang);

// One file's graph, not normalised. Unsupported languages give an empty graph.
Result<CodeGraph> parse_file(std::string_view path, std::string_view source);

// Appends the module box holding `members` (sorted by name), if any.
void push_module_box(const std::string& module, std::vector<Member>&& members, Language lang,
                     CodeGraph& graph);

// "src/shop/models.py" -> "src.shop.models"; "pkg/__init__.py" -> "pkg".
std::string module_path(std::string_view path);

// The text split at Unicode whitespace and joined with single blanks.
std::string collapse_whitespace(std::string_view text);

// The one normaliser of type texts.
std::string clean_type(std::string_view text);

// clean_type without its last step, the cut to 40 characters: names are read
// from the whole text, so that a long qualified or generic text still names
// its type.
std::string clean_type_whole(std::string_view text);

// The last step of clean_type: more than 40 characters become the first 39
// and "\u2026".
std::string cut_type(std::string text);

// The source text of a node.
std::string text(TSNode node, std::string_view source);

// Whether a node is a comment, in either grammar. Comments may stand between
// any two tokens, and are never part of what a construct declares.
bool is_comment(TSNode node);

// The node that names a base written as a call (`namedtuple("P", "x")`,
// `mixin(A, B)`, `a.b(x).c(y)`): the called function, followed through calls
// while it is itself a call, and of a member access its member. A node that
// is not a call of the grammar's `call_kind` names itself.
TSNode callee_name(TSNode node, std::string_view call_kind, std::string_view member_kind,
                   std::string_view member_field);

// The source text of a type node without the comments inside it.
std::string type_source(TSNode node, std::string_view source);

}  // namespace kestro::parse
