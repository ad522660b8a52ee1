/*
 * Bridges Python calls into the library's functions. invoke places the call's positional and
 * keyword arguments into a fixed array of slots on the stack, converts each one to the Value for
 * its Param's Kind (text, optional text, bool, list of texts or file set), fills unset slots from
 * defaults and hands the body an Args view that looks values up by name. The body's Outcome
 * becomes either a new str or a raised exception of the type the Outcome names. C++ exceptions
 * escaping any step become MemoryError or a BaseException-derived panic, and Ref owns each new
 * reference so that early returns release them. text_signature and doc_text build the docstring
 * from the same Param lists.
 */
#include "binding.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <utility>

namespace kestro::py {
namespace {

// An owned reference, released on every path.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* object) : object_(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Py_XDECREF accepts null, so the null result of a failed API call can be wrapped directly.
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    // Ownership passes to the caller, and the destructor then has nothing to release.
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// The largest parameter list of any function; the binder keeps its slots on
// the stack.
constexpr std::size_t max_params = 16;

// str(object) as UTF-8, lone surrogates written as replacement characters.
std::string display(PyObject* object) {
    Ref text(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    // Lone surrogates cannot go straight to UTF-8. "surrogatepass" lets them through as bytes, and
    // the decode with "replace" below turns them into replacement characters. Every failure clears
    // its error, so display never leaves an exception pending.
    Ref bytes(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    if (!bytes) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    Ref clean(PyUnicode_DecodeUTF8(PyBytes_AsString(bytes.get()), PyBytes_Size(bytes.get()),
                                   "replace"));
    Py_ssize_t size = 0;
    const char* data = clean ? PyUnicode_AsUTF8AndSize(clean.get(), &size) : nullptr;
    if (!data) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    return std::string(data, static_cast<std::size_t>(size));
}

// A new str from UTF-8 text; invalid bytes become replacement characters so
// that an exception message can always be built.
PyObject* message_object(std::string_view text) {
    // "replace" means bad bytes cannot make this fail; only a failure such as running out of
    // memory returns null.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

void raise(PyObject* type, std::string_view text) {
    Ref message(message_object(text));
    // If the message str cannot be built, the error from building it stays pending in place of the
    // intended one.
    if (message) PyErr_SetObject(type, message.get());
}

// The exception for internal faults. It derives from BaseException so that
// `except Exception` handlers do not swallow it; made once, on first need.
PyObject* panic_type() {
    // The type is cached across calls. If creating it fails, it stays null and the next panic
    // tries again, leaving the creation error pending.
    static PyObject* type = nullptr;
    if (!type) {
        type = PyErr_NewExceptionWithDoc(
            "pyo3_runtime.PanicException",
            "An internal fault inside a kestro_cli._core call.\n\n"
            "Like SystemExit, this exception derives from BaseException so that it\n"
            "is not caught by handlers for Exception.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

void raise_panic(std::string_view text) {
    // Any pending error is dropped first so that the panic replaces it.
    PyErr_Clear();
    if (PyObject* type = panic_type()) raise(type, text);
}

std::string function_label(const Function& function) {
    return std::string(function.name) + "()";
}

// "'None' is not an instance of 'str'" / "'list' object is not an instance of 'str'".
void raise_not_instance(PyObject* object, std::string_view target) {
    std::string text;
    // None gets its own wording, without the word "object".
    if (object == Py_None) {
        text = "'None' is not an instance of '";
    } else {
        std::string type_name = "<failed to extract type name>";
        // An unreadable qualified name falls back to the placeholder and clears its error.
        Ref qualname(PyType_GetQualName(Py_TYPE(object)));
        if (qualname)
            type_name = display(qualname.get());
        else
            PyErr_Clear();
        text = "'" + type_name + "' object is not an instance of '";
    }
    text += target;
    text += "'";
    raise(PyExc_TypeError, text);
}

// Adds the note to the pending exception; a failure to add it is dropped and
// the exception itself is left as it was.
void add_note(std::string_view parameter) {
    // The pending exception is fetched and normalised so that value is an instance. The traceback
    // is reattached before the note goes on, and PyErr_Restore at the end puts the same exception
    // back, with the note or without it.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    if (value) {
        std::string note = "while processing '" + std::string(parameter) + "'";
        // If the object has no add_note attribute, the lookup error is cleared below and no note
        // is added.
        Ref method(PyObject_GetAttrString(value, "add_note"));
        if (method) {
            Ref text(message_object(note));
            Ref result(text ? PyObject_CallFunctionObjArgs(method.get(), text.get(), nullptr) : nullptr);
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

bool convert_text(PyObject* object, std::string& out) {
    if (!PyUnicode_Check(object)) {
        raise_not_instance(object, "str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;  // the interpreter's UnicodeEncodeError
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

bool convert_optional_text(PyObject* object, std::optional<std::string>& out) {
    if (object == Py_None) {
        // None maps to an empty optional; any other object must pass the str check.
        out.reset();
        return true;
    }
    std::string text;
    if (!convert_text(object, text)) return false;
    out = std::move(text);
    return true;
}

// numpy's boolean scalar, recognised by its type's module and name.
bool is_numpy_bool(PyObject* object) {
    // Only a type whose __module__ is exactly "numpy" and whose name is "bool_" or "bool"
    // qualifies. Any other object, even one with a __bool__, is refused as not a bool.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    Ref module(PyObject_GetAttrString(type, "__module__"));
    bool from_numpy = false;
    if (module && PyUnicode_Check(module.get()))
        from_numpy = PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
    PyErr_Clear();
    if (!from_numpy) return false;
    Ref name(PyType_GetName(Py_TYPE(object)));
    bool named = false;
    if (name && PyUnicode_Check(name.get()))
        named = PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
                PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
    PyErr_Clear();
    return named;
}

// type(object).__bool__ bound to the object, as the interpreter looks up
// special methods. Absent without an error when the type has none.
Ref lookup_bool_method(PyObject* object, bool& failed) {
    failed = false;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    // The lookup is on the type, so an instance attribute named __bool__ is ignored.
    // AttributeError means the method is absent; any other error sets failed.
    Ref attribute(PyObject_GetAttrString(type, "__bool__"));
    if (!attribute) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        } else {
            failed = true;
        }
        return Ref();
    }
    PyObject* attribute_type = reinterpret_cast<PyObject*>(Py_TYPE(attribute.get()));
    // An attribute whose type has no __get__ is used as it stands, unbound.
    Ref getter(PyObject_GetAttrString(attribute_type, "__get__"));
    if (!getter) {
        PyErr_Clear();
        return Ref(attribute.release());
    }
    // Calling __get__(attribute, object, type) binds the method to the object.
    PyObject* bound =
        PyObject_CallFunctionObjArgs(getter.get(), attribute.get(), object, type, nullptr);
    if (!bound) failed = true;
    return Ref(bound);
}

bool convert_bool(PyObject* object, bool& out) {
    if (PyBool_Check(object)) {
        out = object == Py_True;
        return true;
    }
    if (!is_numpy_bool(object)) {
        raise_not_instance(object, "bool");
        return false;
    }
    bool failed = false;
    Ref method = lookup_bool_method(object, failed);
    // failed means an exception is already pending from the lookup.
    if (failed) return false;
    if (!method) {
        std::string type_text = display(reinterpret_cast<PyObject*>(Py_TYPE(object)));
        raise(PyExc_TypeError,
              "object of type '" + type_text + "' does not define a '__bool__' conversion");
        return false;
    }
    Ref result(PyObject_CallNoArgs(method.get()));
    if (!result) return false;
    // __bool__ must return a real bool; anything else raises the not-instance error for the
    // result.
    if (!PyBool_Check(result.get())) {
        raise_not_instance(result.get(), "bool");
        return false;
    }
    out = result.get() == Py_True;
    return true;
}

bool convert_pair(PyObject* item, FileEntry& out) {
    if (!PyTuple_Check(item)) {
        raise_not_instance(item, "tuple");
        return false;
    }
    Py_ssize_t length = PyTuple_Size(item);
    // Any length but 2 fails, e.g. a 3-tuple gives "expected tuple of length 2, but got tuple of
    // length 3".
    if (length != 2) {
        raise(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " +
                                    std::to_string(length));
        return false;
    }
    // The path is converted before the contents, and the contents are not tried if the path fails.
    return convert_text(PyTuple_GetItem(item, 0), out.relative_path) &&
           convert_text(PyTuple_GetItem(item, 1), out.contents);
}

// The sequence rule shared by lists of texts and file sets: a str is refused,
// the object must pass the sequence check, and it is iterated, not indexed.
template <class T, class Convert>
bool convert_sequence(PyObject* object, std::vector<T>& out, Convert convert_item) {
    if (PyUnicode_Check(object)) {
        raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(object)) {
        raise_not_instance(object, "Sequence");
        return false;
    }
    // The length only sizes the list: a failing or absurd answer must not
    // fail the call or reserve unbounded memory.
    Py_ssize_t hint = PySequence_Size(object);
    // A failing size is treated as 0 and its error cleared. A huge one is capped, e.g. 10^9
    // reserves only 65536 entries.
    if (hint < 0) PyErr_Clear();
    out.reserve(static_cast<std::size_t>(std::clamp<Py_ssize_t>(hint, 0, 1 << 16)));
    Ref iterator(PyObject_GetIter(object));
    if (!iterator) return false;
    while (true) {
        Ref item(PyIter_Next(iterator.get()));
        // PyIter_Next returns null both at the end and on error; only a pending error makes this a
        // failure.
        if (!item) return !PyErr_Occurred();
        T value;
        if (!convert_item(item.get(), value)) return false;
        out.push_back(std::move(value));
    }
}

bool convert(const Param& param, PyObject* object, Value& out) {
    switch (param.kind) {
        case Kind::Text:
            // emplace switches the variant to this kind's alternative before converting, so
            // Args::at later finds the index it checks for.
            return convert_text(object, out.emplace<std::string>());
        case Kind::OptionalText:
            return convert_optional_text(object, out.emplace<std::optional<std::string>>());
        case Kind::Bool:
            return convert_bool(object, out.emplace<bool>());
        case Kind::TextList:
            return convert_sequence(object, out.emplace<std::vector<std::string>>(),
                                    convert_text);
        case Kind::FileSet:
            return convert_sequence(object, out.emplace<kestro::FileSet>(), convert_pair);
    }
    // This is reached only for a Kind value outside the enum; guarded reports it as a panic.
    throw std::logic_error("unknown parameter kind");
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<std::string_view>& names) {
    // With two names no comma is written: "'a' and 'b'". With three, i=1 adds "," and " ", and i=2
    // adds "," and " and ", giving "'a', 'b', and 'c'".
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            if (names.size() > 2) out += ',';
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Fills `slots` (borrowed references, positional parameters first) from the
// call, or raises the binding error.
bool bind(const Function& function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::array<PyObject*, max_params>& slots) {
    const std::size_t positional = function.positional.size();
    // E.g. two positional parameters and three arguments give "f() takes 2 positional arguments
    // but 3 were given".
    if (static_cast<std::size_t>(nargs) > positional) {
        raise(PyExc_TypeError, function_label(function) + " takes " + std::to_string(positional) +
                                   " positional arguments but " + std::to_string(nargs) +
                                   (nargs == 1 ? " was" : " were") + " given");
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];

    Py_ssize_t keywords = kwnames ? PyTuple_Size(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GetItem(kwnames, k);
        // Keyword values follow the positional ones in args, in the order of kwnames.
        PyObject* value = args[nargs + k];
        std::optional<std::string_view> name;
        // A key that is not a str, or cannot be read as UTF-8, leaves name empty and ends in the
        // unexpected-keyword error. The PyErr_Clear below drops the read error.
        if (key && PyUnicode_Check(key)) {
            Py_ssize_t size = 0;
            if (const char* data = PyUnicode_AsUTF8AndSize(key, &size))
                name = std::string_view(data, static_cast<std::size_t>(size));
        }
        PyErr_Clear();
        std::optional<std::size_t> slot;
        if (name) {
            // Keyword-only names are searched before positional ones. Their slots start after the
            // positional count, which is the same layout invoke and Args::at use.
            for (std::size_t i = 0; i < function.keyword_only.size() && !slot; ++i)
                if (function.keyword_only[i].name == *name) slot = positional + i;
            for (std::size_t i = 0; i < positional && !slot; ++i)
                if (function.positional[i].name == *name) slot = i;
        }
        if (!slot) {
            raise(PyExc_TypeError, function_label(function) +
                                       " got an unexpected keyword argument '" +
                                       (key ? display(key) : std::string()) + "'");
            return false;
        }
        // This catches a keyword naming a slot that is already filled, e.g. f(a, a=1) for
        // positional a.
        if (slots[*slot]) {
            raise(PyExc_TypeError, function_label(function) +
                                       " got multiple values for argument '" +
                                       std::string(*name) + "'");
            return false;
        }
        slots[*slot] = value;
    }

    std::vector<std::string_view> missing;
    // Only positional slots are required. Empty keyword-only slots stay null and take their
    // fallback in invoke.
    for (std::size_t i = 0; i < positional; ++i)
        if (!slots[i]) missing.push_back(function.positional[i].name);
    if (!missing.empty()) {
        raise(PyExc_TypeError, function_label(function) + " missing " +
                                   std::to_string(missing.size()) + " required positional " +
                                   (missing.size() == 1 ? "argument" : "arguments") + ": " +
                                   quoted_list(missing));
        return false;
    }
    return true;
}

// The result text as a new str. The library only produces UTF-8; anything
// else is a fault of ours, not the caller's.
PyObject* result_object(const std::string& text) {
    // Strict decoding, so invalid UTF-8 raises UnicodeDecodeError, which is turned into a panic.
    // Other failures, such as running out of memory, pass through unchanged.
    PyObject* result =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!result && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError))
        raise_panic("the result text is not valid UTF-8");
    return result;
}

PyObject* finish(Outcome& outcome) {
    // The error carries the Python exception type to raise along with its text.
    if (!outcome) {
        raise(outcome.error().type, outcome.error().message);
        return nullptr;
    }
    return result_object(*outcome);
}

template <class Body>
PyObject* guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_Clear();
        return PyErr_NoMemory();
    } catch (const std::exception& fault) {
        // This includes the logic_error thrown by convert, by Args::at and by the parameter-count
        // check.
        raise_panic(fault.what());
    } catch (...) {
        raise_panic("unknown internal fault");
    }
    return nullptr;
}

}  // namespace

Param required(std::string_view name, Kind kind) {
    // A default Value holds an empty std::string; a missing positional argument is refused by bind
    // before this fallback could be used.
    return {name, kind, Value()};
}

Param text_default(std::string_view name, std::string_view value) {
    // The in_place_index numbers must equal the Kind values (Text 0, OptionalText 1, Bool 2,
    // TextList 3), because Args::at compares the variant's index with the kind.
    return {name, Kind::Text, Value(std::in_place_index<0>, std::string(value))};
}

Param flag_default(std::string_view name, bool value) {
    return {name, Kind::Bool, Value(std::in_place_index<2>, value)};
}

Param none_default(std::string_view name) {
    return {name, Kind::OptionalText, Value(std::in_place_index<1>)};
}

Param empty_list(std::string_view name) {
    return {name, Kind::TextList, Value(std::in_place_index<3>)};
}

// This is a linear search by name over the slots, positional first. A kind mismatch, a stored
// alternative that does not match the kind, or an unknown name throws logic_error, which reaches
// the caller as a panic.
Value& Args::at(std::string_view name, Kind kind) {
    const std::size_t positional = function_->positional.size();
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const Param& param = i < positional ? function_->positional[i]
                                            : function_->keyword_only[i - positional];
        if (param.name != name) continue;
        if (param.kind != kind || values_[i].index() != static_cast<std::size_t>(kind))
            throw std::logic_error("parameter '" + std::string(name) + "' of " +
                                   std::string(function_->name) + " read as another kind");
        return values_[i];
    }
    throw std::logic_error(std::string(function_->name) + " has no parameter '" +
                           std::string(name) + "'");
}

std::string& Args::text(std::string_view name) {
    return std::get<std::string>(at(name, Kind::Text));
}

std::optional<std::string>& Args::optional_text(std::string_view name) {
    return std::get<std::optional<std::string>>(at(name, Kind::OptionalText));
}

bool Args::flag(std::string_view name) {
    // Unlike the other accessors, this returns a copy rather than a reference into the stored
    // values.
    return std::get<bool>(at(name, Kind::Bool));
}

std::vector<std::string>& Args::texts(std::string_view name) {
    return std::get<std::vector<std::string>>(at(name, Kind::TextList));
}

kestro::FileSet& Args::files(std::string_view name) {
    return std::get<kestro::FileSet>(at(name, Kind::FileSet));
}

std::string text_signature(const Function& function) {
    // E.g. positional files, then keyword-only title defaulting to "x" and strict to false, give:
    // name(files, *, title="x", strict=False).
    std::string out(function.name);
    out += '(';
    bool first = true;
    auto separate = [&] {
        if (!first) out += ", ";
        first = false;
    };
    for (const Param& param : function.positional) {
        separate();
        out += param.name;
    }
    // The bare * is written only when there are keyword-only parameters.
    if (!function.keyword_only.empty()) {
        separate();
        out += '*';
    }
    for (const Param& param : function.keyword_only) {
        separate();
        out += param.name;
        out += '=';
        switch (param.kind) {
            case Kind::Text:
                out += '"' + std::get<std::string>(param.fallback) + '"';
                break;
            case Kind::OptionalText:
                out += "None";
                break;
            case Kind::Bool:
                out += std::get<bool>(param.fallback) ? "True" : "False";
                break;
            case Kind::TextList:
            // Lists have no literal default here, so "..." stands for them.
            case Kind::FileSet:
                out += "...";
                break;
        }
    }
    out += ')';
    return out;
}

std::string doc_text(const Function& function) {
    // CPython takes the part before "\n--\n\n" as the signature that inspect reports, and the rest
    // as the docstring body.
    return text_signature(function) + "\n--\n\n" + std::string(function.summary);
}

PyObject* invoke(const Function& function, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const std::size_t count = function.positional.size() + function.keyword_only.size();
        // The slots are a fixed array, so a function with more than max_params parameters is
        // reported as a panic before any argument is read.
        if (count > max_params) throw std::logic_error("too many parameters");
        // Value-initialised to null, which is how bind and the loop below tell filled slots from
        // empty ones.
        std::array<PyObject*, max_params> slots{};
        if (!bind(function, args, nargs, kwnames, slots)) return nullptr;

        // Declared order, positional parameters first; the first failure
        // ends the call before anything later is looked at.
        std::vector<Value> values(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t positional = function.positional.size();
            const Param& param = i < positional ? function.positional[i]
                                                : function.keyword_only[i - positional];
            if (!slots[i]) {
                // An empty slot (only a keyword-only one can remain after bind) takes a copy of
                // the fallback.
                values[i] = param.fallback;
                continue;
            }
            if (!convert(param, slots[i], values[i])) {
                // The note names the failing parameter, e.g. "while processing 'files'".
                add_note(param.name);
                return nullptr;
            }
        }
        Args converted(function, std::move(values));
        Outcome outcome = function.body(converted);
        return finish(outcome);
    });
}

PyObject* invoke_no_args(const Function& function) {
    return guarded([&]() -> PyObject* {
        // Nothing is bound or converted. With no values, any lookup the body makes through Args
        // throws and is reported as a panic.
        std::vector<Value> none;
        Args converted(function, std::move(none));
        Outcome outcome = function.body(converted);
        return finish(outcome);
    });
}

}  // namespace kestro::py
