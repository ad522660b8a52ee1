// The Python calling layer: a function is described once as data (its
// parameters with their kinds and defaults, its summary) and one binder turns
// a vectorcall into converted, library-owned values, runs the body and maps
// its outcome onto a Python result or exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/model.h"

namespace kestro::py {

enum class Kind : std::uint8_t { Text, OptionalText, Bool, TextList, FileSet };

// One converted argument; the alternative's index is the Kind's value.
using Value = std::variant<std::string, std::optional<std::string>, bool,
                           std::vector<std::string>, kestro::FileSet>;

struct Param {
    std::string_view name;
    Kind kind;
    // Taken by keyword-only parameters that the caller leaves out.
    Value fallback;
};

// Positional parameters are required; keyword-only ones carry a default.
Param required(std::string_view name, Kind kind);
Param text_default(std::string_view name, std::string_view value);
Param flag_default(std::string_view name, bool value);
Param none_default(std::string_view name);
Param empty_list(std::string_view name);

// A failure that the body reports: the exception type and its text.
struct Raise {
    PyObject* type;
    std::string message;
};
using Outcome = std::expected<std::string, Raise>;

struct Function;

// The converted arguments of one call, looked up by parameter name. Asking
// for a name the function lacks, or with the wrong kind, is a fault of this
// module and surfaces as the panic exception.
class Args {
public:
    Args(const Function& function, std::vector<Value> values)
        : function_(&function), values_(std::move(values)) {}

    std::string& text(std::string_view name);
    std::optional<std::string>& optional_text(std::string_view name);
    bool flag(std::string_view name);
    std::vector<std::string>& texts(std::string_view name);
    kestro::FileSet& files(std::string_view name);

private:
    Value& at(std::string_view name, Kind kind);

    const Function* function_;
    std::vector<Value> values_;
};

struct Function {
    std::string_view name;
    std::vector<Param> positional;
    std::vector<Param> keyword_only;
    std::string_view summary;
    Outcome (*body)(Args&);
    // Takes no arguments at all; the interpreter refuses any.
    bool no_args = false;
};

// "name(a, b, *, c=True, d=None, e=...)", as __text_signature__ reads it.
std::string text_signature(const Function& function);

// The stored doc: text signature, "\n--\n\n", summary.
std::string doc_text(const Function& function);

// The whole call: bind, convert, run the body, return a new str or NULL with
// the exception set. C++ exceptions never escape it.
PyObject* invoke(const Function& function, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames);

// For functions without parameters.
PyObject* invoke_no_args(const Function& function);

}  // namespace kestro::py
