// The extension module kestro_cli._core: its definition and the exec step
// that adds the functions, `__version__` and `__all__`.
#include <array>
#include <string>
#include <utility>

#include "binding.h"
#include "functions.h"

namespace kestro::py {
namespace {

constexpr std::size_t function_count = 11;

// Each table index gets its own instantiation, so every PyMethodDef holds a distinct plain
// function pointer that already knows which Function it serves. The self argument (the module) is
// ignored.
template <std::size_t I>
PyObject* call_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return invoke(functions()[I], args, nargs, kwnames);
}

// A METH_NOARGS entry receives self and an argument that is always NULL; both are ignored.
template <std::size_t I>
PyObject* no_args_entry(PyObject*, PyObject*) {
    return invoke_no_args(functions()[I]);
}

// The method descriptions; they and their doc texts live as long as the
// process, as function objects point into them.
struct Methods {
    // Each ml_doc points into these strings, which must outlive the function objects built from
    // defs.
    std::array<std::string, function_count> docs;
    std::array<PyMethodDef, function_count> defs{};
};

// A fold over the indices builds one definition per entry. The fastcall entry is cast through
// void(*)() because its signature differs from PyCFunction's.
template <std::size_t... I>
Methods make_methods(std::index_sequence<I...>) {
    Methods methods;
    const std::vector<Function>& table = functions();
    ((methods.docs[I] = doc_text(table[I]),
      methods.defs[I] = table[I].no_args
                            ? PyMethodDef{table[I].name.data(),
                                          reinterpret_cast<PyCFunction>(no_args_entry<I>),
                                          METH_NOARGS, nullptr}
                            : PyMethodDef{table[I].name.data(),
                                          reinterpret_cast<PyCFunction>(
                                              reinterpret_cast<void (*)()>(call_entry<I>)),
                                          METH_FASTCALL | METH_KEYWORDS, nullptr}),
     ...);
    for (std::size_t i = 0; i < function_count; ++i) methods.defs[i].ml_doc = methods.docs[i].c_str();
    return methods;
}

Methods& methods() {
    // Built on the first call and kept for the process, because the function objects keep pointers
    // to these definitions.
    static Methods all = make_methods(std::make_index_sequence<function_count>());
    return all;
}

// The module's __all__, created empty when the module has none yet.
PyObject* all_list(PyObject* module) {
    // Returns a new reference to a list, or NULL with an exception set.
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all) {
        if (PyList_Check(all)) return all;
        PyObject* qualname = PyType_GetQualName(Py_TYPE(all));
        if (qualname) {
            PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'list'", qualname);
            Py_DECREF(qualname);
        }
        Py_DECREF(all);
        return nullptr;
    }
    // Only a missing attribute leads to creating the list. Any other lookup error is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) return nullptr;
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
        Py_DECREF(all);
        return nullptr;
    }
    return all;
}

// Appends the name to __all__ first, so that __all__ lists every attribute
// that was added even if a later step fails.
int add(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* all = all_list(module);
    if (!all) return -1;
    // Appending before setting means that a failed attribute set still leaves the name in __all__.
    int rc = PyList_Append(all, name);
    Py_DECREF(all);
    if (rc < 0) return -1;
    return PyObject_SetAttr(module, name, value);
}

int add_function(PyObject* module, PyMethodDef* def) {
    PyObject* module_name = PyModule_GetNameObject(module);
    if (!module_name) return -1;
    // The module becomes self and its name becomes the function's __module__.
    PyObject* function = PyCFunction_NewEx(def, module, module_name);
    Py_DECREF(module_name);
    if (!function) return -1;
    PyObject* name = PyObject_GetAttrString(function, "__name__");
    int rc = -1;
    if (name && !PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "function name is not a str");
    } else if (name) {
        rc = add(module, name, function);
    }
    Py_XDECREF(name);
    Py_DECREF(function);
    return rc;
}

int module_exec(PyObject* module) {
    // C++ exceptions from building the table or the doc texts must not reach the interpreter, so
    // they become ImportError.
    try {
        Methods& all = methods();
        // Stops at the first failure. Functions added before it stay on the module and stay listed
        // in __all__.
        for (PyMethodDef& def : all.defs)
            if (add_function(module, &def) < 0) return -1;
    } catch (const std::exception& fault) {
        PyErr_SetString(PyExc_ImportError, fault.what());
        return -1;
    }
    PyObject* name = PyUnicode_FromString("__version__");
    PyObject* version = PyUnicode_FromString("0.4.0");
    // If either string could not be created, its exception is already set and the step fails
    // without touching the module.
    int rc = name && version ? add(module, name, version) : -1;
    Py_XDECREF(name);
    Py_XDECREF(version);
    return rc;
}

// A single exec slot: the module uses multi-phase initialization, and module_exec runs on the
// module object that the interpreter creates.
PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(module_exec)}, {0, nullptr}};

// An m_size of 0 means the module keeps no per-module state.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, slots,
                          nullptr, nullptr, nullptr};

}  // namespace
}  // namespace kestro::py

// Default visibility keeps the init symbol exported when everything else is built hidden, so the
// interpreter's loader can find it.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core(void) {
    return PyModuleDef_Init(&kestro::py::definition);
}
